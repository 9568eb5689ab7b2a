// How the service's answers read: the standard envelope {code, msg, data},
// the form envelope {code, message, results, errorNo, success}, and the
// guard's refusal of a missing, invalid or expired token. Pure, so every
// shape is tested without a browser.

export type Outcome<T> =
  | { ok: true; data: T }
  | { ok: false; message: string; authLost?: boolean; status?: number };

/** The guard's codes for a token that is missing, invalid or expired. */
export const AUTH_CODES = new Set([400, 20001, 20002]);

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Turns any payload of a failure into the text a user reads. */
export function messageOf(data: unknown, fallback: string): string {
  if (typeof data === 'string' && data.trim() !== '') return data;
  if (Array.isArray(data)) {
    // Validation errors: [{Key, Message, ...}]
    const parts = data
      .map((e) => (isObject(e) ? [e.Key, e.Message].filter(Boolean).join(': ') : String(e)))
      .filter((s) => s !== '');
    if (parts.length > 0) return parts.join('; ');
  }
  if (isObject(data)) {
    for (const key of ['message', 'msg', 'error', 'err']) {
      const v = data[key];
      if (typeof v === 'string' && v !== '') return v;
    }
    return JSON.stringify(data);
  }
  return fallback;
}

/**
 * Reads one answer. `status` is the HTTP status, `body` the parsed JSON
 * (undefined when the body was not JSON, `text` then holds it).
 */
export function readEnvelope(status: number, body: unknown, text = ''): Outcome<unknown> {
  if (isObject(body)) {
    if ('msg' in body && 'code' in body) {
      const code = Number(body.code);
      if (body.msg === '登录超时' && AUTH_CODES.has(code) && body.data == null) {
        return { ok: false, authLost: true, message: String(body.msg), status };
      }
      if (body.msg === 'ok' && status >= 200 && status < 300) return { ok: true, data: body.data ?? null };
      return { ok: false, message: messageOf(body.data, String(body.msg)), status };
    }
    if ('errorNo' in body && 'results' in body) {
      if (Number(body.errorNo) === 0 && status >= 200 && status < 300) return { ok: true, data: body.results };
      return { ok: false, message: messageOf(body.results, String(body.message ?? 'fail')), status };
    }
    if (status >= 200 && status < 300) return { ok: true, data: body };
    return { ok: false, message: messageOf(body, `HTTP ${status}`), status };
  }
  if (status >= 200 && status < 300 && body !== undefined) return { ok: true, data: body };
  const shown = text.trim().slice(0, 300);
  return { ok: false, message: shown !== '' ? `HTTP ${status}: ${shown}` : `HTTP ${status}`, status };
}

/** The file name a Content-Disposition header gives, if any. */
export function fileNameOf(disposition: string | null, fallback: string): string {
  if (!disposition) return fallback;
  const star = /filename\*\s*=\s*(?:UTF-8'')?([^;]+)/i.exec(disposition);
  if (star) {
    try {
      return decodeURIComponent(star[1].trim().replace(/^"|"$/g, ''));
    } catch {
      /* fall through to the plain form */
    }
  }
  const plain = /filename\s*=\s*("?)([^";]+)\1/i.exec(disposition);
  return plain ? plain[2].trim() : fallback;
}
