/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// The service serves dist/index.html at / and dist/static/ under /static/;
// files of public/ (console.json, favicon.ico) land beside index.html.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  publicDir: 'public',
  build: {
    assetsDir: 'static',
    target: 'es2020',
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
