// Screens are addressed by the URL's hash (#/data?name=x), so a reload or a
// shared link opens the same screen; the service serves index.html only at /.
import { ref, type Component } from 'vue';

export interface Location {
  screen: string;
  query: Record<string, string>;
}

export function parseHash(hash: string): Location {
  const body = hash.replace(/^#\/?/, '');
  const [path, search = ''] = body.split('?', 2);
  const query: Record<string, string> = {};
  for (const [k, v] of new URLSearchParams(search)) query[k] = v;
  return { screen: decodeURIComponent(path.split('/')[0] ?? ''), query };
}

export function hashOf(screen: string, query: Record<string, string> = {}): string {
  const search = new URLSearchParams(query).toString();
  return `#/${encodeURIComponent(screen)}${search ? `?${search}` : ''}`;
}

export const location = ref<Location>(parseHash(window.location.hash));
window.addEventListener('hashchange', () => {
  location.value = parseHash(window.location.hash);
});

export function navigate(screen: string, query: Record<string, string> = {}, replace = false): void {
  const hash = hashOf(screen, query);
  if (replace) window.history.replaceState(null, '', hash);
  else window.location.hash = hash;
  location.value = parseHash(hash);
}

/** Changes the query of the current screen without a new history entry. */
export function setQuery(query: Record<string, string>): void {
  navigate(location.value.screen, query, true);
}

/** Each screen's code is its own chunk, loaded when the screen first opens. */
export const screens: Record<string, () => Promise<{ default: Component }>> = {
  data: () => import('./screens/data/DataScreen.vue'),
  files: () => import('./screens/files/FilesScreen.vue'),
  system: () => import('./screens/system/SystemScreen.vue'),
  dashboards: () => import('./screens/dashboards/DashboardsScreen.vue'),
  charts: () => import('./screens/charts/ChartsScreen.vue'),
  upkeep: () => import('./screens/upkeep/UpkeepScreen.vue'),
  platform: () => import('./screens/platform/PlatformScreen.vue'),
  reports: () => import('./screens/reports/ReportsScreen.vue'),
  nutrition: () => import('./screens/nutrition/NutritionScreen.vue'),
};
