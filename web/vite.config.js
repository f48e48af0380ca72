// Builds the install wizard and the management console as two ES-module entries for the
// service's static tree (served under /static/). The entry files keep fixed names because the
// page templates name them: js/<entry>.js and css/<entry>.css. Everything else (screens loaded on
// demand, shared vendor code, their styles) lives under js/install/.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import pageStylesheets from './tools/page-stylesheets.js';

const entries = {
  install: fileURLToPath(new URL('./src/install/main.js', import.meta.url)),
  manage: fileURLToPath(new URL('./src/manage/main.js', import.meta.url)),
};
const entryStyle = new RegExp(`^(${Object.keys(entries).join('|')})\\.css$`);

export default defineConfig({
  plugins: [vue(), pageStylesheets()],
  base: '/static/',
  // The output folder comes from the command line (--outDir); the build never writes into the
  // source tree.
  publicDir: false,
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      input: entries,
      preserveEntrySignatures: false,
      output: {
        format: 'es',
        // Third-party code in one chunk that both entries and every screen share.
        manualChunks: (id) => (id.includes('/node_modules/') ? 'vendor' : undefined),
        entryFileNames: 'js/[name].js',
        chunkFileNames: 'js/install/[name]-[hash].js',
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? asset.name ?? '';
          if (entryStyle.test(name)) return 'css/[name][extname]';
          return 'js/install/[name]-[hash][extname]';
        },
      },
    },
  },
});
