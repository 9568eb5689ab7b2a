// The logged-in session of this browser tab: the token (kept in the tab's
// sessionStorage, so it ends with the tab) and why the last one ended.
import { reactive } from 'vue';

const TOKEN_KEY = 'rationd.token';

export interface UserInfo {
  username: string;
  displayName: string;
  roleName: string;
  roleId: number | null;
  pastureId: string;
}

export const session = reactive({
  token: sessionStorage.getItem(TOKEN_KEY) ?? '',
  user: null as UserInfo | null,
  /** The guard's message when a token was refused; shown on the login screen. */
  endedBecause: '',
});

export function startSession(token: string): void {
  session.token = token;
  session.endedBecause = '';
  sessionStorage.setItem(TOKEN_KEY, token);
}

/** Ends the session; `because` is shown on the login screen (empty on log out). */
export function endSession(because = ''): void {
  session.token = '';
  session.user = null;
  session.endedBecause = because;
  sessionStorage.removeItem(TOKEN_KEY);
}

/** Reads the profile row of GET /authdata/userinfo. */
export function userInfoOf(row: unknown): UserInfo | null {
  if (typeof row !== 'object' || row === null) return null;
  const r = row as Record<string, unknown>;
  const roles = Array.isArray(r.role) ? (r.role as Array<Record<string, unknown>>) : [];
  const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));
  return {
    username: text(r.username),
    displayName: text(r.empname) || text(r.username),
    roleName: roles.length > 0 ? text(roles[0].name) : '',
    roleId: roles.length > 0 && roles[0].id != null ? Number(roles[0].id) : r.roleid != null ? Number(r.roleid) : null,
    pastureId: text(r.pastureid),
  };
}
