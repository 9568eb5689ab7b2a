// Running the catalogue statements a screen names by its console.json key.
import { post, postForFile, type Outcome, type Download } from './client';
import { consoleConfig } from './config';
import { t } from '../i18n';

/** The statement name console.json gives for `key`, or a failure that says it is missing. */
export async function statementFor(key: string): Promise<Outcome<string>> {
  const name = (await consoleConfig()).statements[key];
  if (!name) return { ok: false, message: t('common.notConfigured', { key }) };
  return { ok: true, data: name };
}

export interface ReadRequest {
  offset?: number;
  pagecount?: number;
  parammaps?: Record<string, unknown>;
  params?: unknown[];
  returntype?: string;
}

/**
 * POST /authdata/GetDataByName for a statement name. The service answers an
 * unknown name with no data at all; that is turned into a clear failure.
 */
export async function readNamed<T = unknown>(name: string, req: ReadRequest = {}): Promise<Outcome<T>> {
  const o = await post<T>('/authdata/GetDataByName', { name, ...req });
  if (o.ok && o.data === null) return { ok: false, message: t('common.missingStatement', { name }) };
  return o;
}

/** readNamed for the statement console.json names under `key`. */
export async function readConfigured<T = unknown>(key: string, req: ReadRequest = {}): Promise<Outcome<T>> {
  const name = await statementFor(key);
  if (!name.ok) return name;
  return readNamed<T>(name.data, req);
}

/** POST /authdata/PostDataByName; an unknown name is a failure, as for reads. */
export async function writeNamed<T = unknown>(name: string, parammaps: Record<string, unknown>): Promise<Outcome<T>> {
  const o = await post<T>('/authdata/PostDataByName', { name, parammaps });
  if (o.ok && o.data === null) return { ok: false, message: t('common.missingStatement', { name }) };
  return o;
}

/** writeNamed for the statement console.json names under `key`. */
export async function writeConfigured<T = unknown>(key: string, parammaps: Record<string, unknown>): Promise<Outcome<T>> {
  const name = await statementFor(key);
  if (!name.ok) return name;
  return writeNamed<T>(name.data, parammaps);
}

/** The same read as a workbook. */
export function exportNamed(name: string, req: ReadRequest): Promise<Outcome<Download>> {
  return postForFile('/authdata/GetDataByName', { name, ...req, returntype: 'xlsx' }, `${name}.xlsx`);
}

/** The rows of a paged answer ({list, total, ...}) or of a plain array. */
export interface Page<R = Record<string, unknown>> {
  rows: R[];
  total: number;
  pageNum: number;
  pageSize: number;
  pages: number;
}

export function pageOf<R = Record<string, unknown>>(data: unknown): Page<R> {
  if (Array.isArray(data)) return { rows: data as R[], total: data.length, pageNum: 1, pageSize: data.length, pages: 1 };
  if (typeof data === 'object' && data !== null) {
    const d = data as Record<string, unknown>;
    const rows = Array.isArray(d.list) ? (d.list as R[]) : [];
    const num = (v: unknown, f: number) => (typeof v === 'number' && Number.isFinite(v) ? v : f);
    return {
      rows,
      total: num(d.total, rows.length),
      pageNum: num(d.pageNum, 1),
      pageSize: num(d.pageSize, rows.length),
      pages: num(d.pages, 1),
    };
  }
  return { rows: [], total: 0, pageNum: 1, pageSize: 0, pages: 0 };
}
