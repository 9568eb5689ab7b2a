// What the Files screen decides without a browser: which route a file goes
// to, what the service's answers say, sizes as people read them.

/** The types the service stores as images, with a thumbnail; any other file goes as a document. */
export const IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.ico', '.svg', '.bmp', '.gif'];

/** Where documents are stored: the upload route's record id and folder. */
export const DOCUMENT_ROUTE = '/authdata/upload/0/docs';
export const IMAGE_ROUTE = '/authdata/uploaderimage';

/** The part of a file name from its last "." on, as the service reads it (empty when a "/" follows). */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || name.indexOf('/', dot) >= 0) return '';
  return name.slice(dot);
}

export function isImageName(name: string): boolean {
  return IMAGE_EXTENSIONS.includes(extensionOf(name).toLowerCase());
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

/** 363 B, 1.5 KB, 5 MB: binary units, at most one decimal. */
export function formatSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = unit === 0 ? String(value) : String(Math.round(value * 10) / 10);
  return `${shown} ${UNITS[unit]}`;
}

/** The service's body limit of an upload route holds the file's limit plus this much for the form. */
const FORM_MARGIN = 1 << 20;

export interface UploadLimits {
  image: number | null;
  document: number | null;
}

/** The largest image and document the service takes, from the body limits its API document states. */
export function uploadLimitsOf(apiDocument: unknown): UploadLimits {
  const limit = (path: string): number | null => {
    const paths = (apiDocument as { paths?: Record<string, { post?: Record<string, unknown> }> } | null)?.paths;
    const body = paths?.[path]?.post?.['x-body-limit'];
    return typeof body === 'number' && body > FORM_MARGIN ? body - FORM_MARGIN : null;
  };
  return { image: limit('/authdata/uploaderimage'), document: limit('/authdata/upload/{id}/{name}') };
}

/** The limit in bytes a "too large" refusal ends with, e.g. "…（byte）: 5242880". */
export function limitOfRefusal(message: string): number | null {
  const m = /byte\s*[)）]\s*[:：]\s*(\d+)\s*$/i.exec(message);
  return m ? Number(m[1]) : null;
}

export interface UploadReply {
  stored: string;
  origin: string;
  size: number;
  /** False when the service stored the file but its recording statement did not run or failed. */
  recorded: boolean;
}

/** Reads the reply of an upload: {filename, origin, size, execresult}. */
export function uploadReplyOf(data: unknown): UploadReply | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  if (typeof d.filename !== 'string' || d.filename === '') return null;
  return {
    stored: d.filename,
    origin: typeof d.origin === 'string' ? d.origin : '',
    size: typeof d.size === 'number' ? d.size : 0,
    recorded: typeof d.execresult === 'object' && d.execresult !== null,
  };
}

/** A stored file as its record names it. */
export interface StoredFile {
  id: string;
  name: string;
  folder: string;
  stored: string;
  size: number | null;
  by: string;
  at: string;
}

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));

/** The rows of getPicList (picname, newpicname, picpath) or getDocList (docname, newdocname, docpath, filesize). */
export function storedFilesOf(rows: Record<string, unknown>[], kind: 'image' | 'document'): StoredFile[] {
  const [name, stored, folder] = kind === 'image' ? ['picname', 'newpicname', 'picpath'] : ['docname', 'newdocname', 'docpath'];
  return rows.map((r) => ({
    id: text(r.id),
    name: text(r[name]) || text(r[stored]),
    folder: text(r[folder]),
    stored: text(r[stored]),
    size: typeof r.filesize === 'number' ? r.filesize : null,
    by: text(r.username),
    at: text(r.createtime).replace('T', ' ').replace(/Z$/, ''),
  }));
}

/** The file's place below the save directory, as the removal route takes it. */
export function storedPath(f: StoredFile): string {
  return f.folder ? `${f.folder}/${f.stored}` : f.stored;
}

/**
 * Equal contents are stored once, so two records may name the same file:
 * removing one of them must then leave the file to the other.
 */
export function sharesFile(all: StoredFile[], one: StoredFile): boolean {
  return all.some((f) => f.id !== one.id && f.stored === one.stored && f.folder === one.folder);
}
