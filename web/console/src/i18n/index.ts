// Every text of the screens comes from here. Chinese is the system's own
// language; English can be chosen and is remembered in this browser.
import { createI18n } from 'vue-i18n';
import base from './base';
import data from '../screens/data/messages';
import files from '../screens/files/messages';
import upkeep from '../screens/upkeep/messages';
import platform from '../screens/platform/messages';
import dashboards from '../screens/dashboards/messages';
import charts from '../screens/charts/messages';
import reports from '../screens/reports/messages';
import nutrition from '../screens/nutrition/messages';

export type Locale = 'zh' | 'en';
const LOCALE_KEY = 'rationd.locale';

/** Screens add their own message modules to this list: { zh: {...}, en: {...} }. */
const modules = [base, data, files, upkeep, platform, dashboards, charts, reports, nutrition];

function merged(locale: Locale): Record<string, unknown> {
  return Object.assign({}, ...modules.map((m) => m[locale]));
}

function storedLocale(): Locale {
  try {
    return localStorage.getItem(LOCALE_KEY) === 'en' ? 'en' : 'zh';
  } catch {
    return 'zh';
  }
}

export const i18n = createI18n({
  legacy: false,
  locale: storedLocale(),
  fallbackLocale: 'zh',
  messages: { zh: merged('zh'), en: merged('en') } as never,
});

export function setLocale(locale: Locale): void {
  i18n.global.locale.value = locale;
  document.documentElement.lang = locale === 'zh' ? 'zh-CN' : 'en';
  try {
    localStorage.setItem(LOCALE_KEY, locale);
  } catch {
    /* private mode: the choice lasts for the page */
  }
}

/** For code outside components (the catalogue helpers). */
const translate = (i18n.global as unknown as { t: (key: string, values?: Record<string, unknown>) => string }).t;
export const t = (key: string, values?: Record<string, unknown>): string =>
  values ? translate(key, values) : translate(key);
