// The one module that talks to the service: it sends the token, reads the
// envelopes, and ends the session when the guard refuses the token. Every
// call answers an Outcome; nothing here throws at a screen.
import { readEnvelope, fileNameOf, type Outcome } from './envelope';
import { session, endSession } from './session';
import { parseJson } from './json';

export type { Outcome } from './envelope';

function headers(json: boolean): Record<string, string> {
  const h: Record<string, string> = {};
  if (json) h['Content-Type'] = 'application/json';
  if (session.token) h.token = session.token;
  return h;
}

function settle<T>(outcome: Outcome<unknown>): Outcome<T> {
  if (!outcome.ok && outcome.authLost && session.token) endSession(outcome.message);
  return outcome as Outcome<T>;
}

async function readAnswer(res: Response): Promise<Outcome<unknown>> {
  const text = await res.text();
  let body: unknown;
  try {
    body = text === '' ? undefined : parseJson(text);
  } catch {
    body = undefined;
  }
  return readEnvelope(res.status, body, body === undefined ? text : '');
}

function networkFailure(e: unknown): Outcome<never> {
  return { ok: false, message: e instanceof Error ? e.message : String(e), status: 0 };
}

/** POST with a JSON body; the answer's payload. */
export async function post<T = unknown>(path: string, body: unknown): Promise<Outcome<T>> {
  try {
    const res = await fetch(path, { method: 'POST', headers: headers(true), body: JSON.stringify(body ?? {}) });
    return settle<T>(await readAnswer(res));
  } catch (e) {
    return networkFailure(e);
  }
}

/** GET; the answer's payload. */
export async function get<T = unknown>(path: string): Promise<Outcome<T>> {
  try {
    const res = await fetch(path, { headers: headers(false) });
    return settle<T>(await readAnswer(res));
  } catch (e) {
    return networkFailure(e);
  }
}

/** GET of a text answer that is not an envelope (the metrics). */
export async function getText(path: string): Promise<Outcome<string>> {
  try {
    const res = await fetch(path, { headers: headers(false) });
    const text = await res.text();
    if (!res.ok) return { ok: false, message: `HTTP ${res.status}`, status: res.status };
    return { ok: true, data: text };
  } catch (e) {
    return networkFailure(e);
  }
}

export interface Download {
  blob: Blob;
  fileName: string;
}

/**
 * POST that answers a file (a workbook) or, on failure, an envelope.
 * `fallbackName` names the file when the answer does not.
 */
export async function postForFile(path: string, body: unknown, fallbackName: string): Promise<Outcome<Download>> {
  try {
    const res = await fetch(path, { method: 'POST', headers: headers(true), body: JSON.stringify(body ?? {}) });
    const type = res.headers.get('Content-Type') ?? '';
    if (type.includes('json') || !res.ok) return settle<Download>(failureOf(await readAnswer(res)));
    const blob = await res.blob();
    return { ok: true, data: { blob, fileName: fileNameOf(res.headers.get('Content-Disposition'), fallbackName) } };
  } catch (e) {
    return networkFailure(e);
  }
}

/** GET that answers a stored file or, on failure, an envelope or the service's text. */
export async function getFile(path: string, fallbackName: string): Promise<Outcome<Download>> {
  try {
    const res = await fetch(path, { headers: headers(false) });
    const type = res.headers.get('Content-Type') ?? '';
    if (type.includes('json') || !res.ok) return settle<Download>(failureOf(await readAnswer(res)));
    const blob = await res.blob();
    return { ok: true, data: { blob, fileName: fileNameOf(res.headers.get('Content-Disposition'), fallbackName) } };
  } catch (e) {
    return networkFailure(e);
  }
}

/** A JSON answer where a file was expected is a failure even when it reads "ok". */
function failureOf(o: Outcome<unknown>): Outcome<unknown> {
  if (o.ok) return { ok: false, message: typeof o.data === 'string' ? o.data : JSON.stringify(o.data) };
  return o;
}

/**
 * POST of a multipart form with upload progress (fetch reports none).
 * `onProgress` receives the share sent, 0..1; `extraHeaders` go with the
 * request (an upload names its recording statement in one).
 */
export function upload<T = unknown>(
  path: string,
  form: FormData,
  onProgress?: (share: number) => void,
  extraHeaders: Record<string, string> = {},
): Promise<Outcome<T>> {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', path);
    if (session.token) xhr.setRequestHeader('token', session.token);
    for (const [k, v] of Object.entries(extraHeaders)) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && onProgress) onProgress(e.loaded / e.total);
    };
    xhr.onload = () => {
      let body: unknown;
      try {
        body = xhr.responseText === '' ? undefined : parseJson(xhr.responseText);
      } catch {
        body = undefined;
      }
      if (onProgress) onProgress(1);
      resolve(settle<T>(readEnvelope(xhr.status, body, body === undefined ? xhr.responseText : '')));
    };
    xhr.onerror = () => resolve({ ok: false, message: 'network error', status: 0 });
    xhr.send(form);
  });
}

/** Lets the browser save a downloaded file. */
export function saveFile(d: Download): void {
  const url = URL.createObjectURL(d.blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = d.fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
