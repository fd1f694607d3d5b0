/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The server answers every /web/* path with index.html and serves scripts only from /assets/,
// so the bundle is laid out for the site root while the client router works below /web/.
// The dev server passes API and file requests to a server started on its default port.
const server = 'http://127.0.0.1:8990'

export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // hls.js is loaded on demand as its own chunk of about 580 kB.
    chunkSizeWarningLimit: 1024,
    reportCompressedSize: false,
  },
  server: {
    // changeOrigin stays off: the server refuses API writes whose Origin differs from Host.
    proxy: Object.fromEntries(
      ['/api', '/mediaserver', '/coverserver', '/transcodes'].map((p) => [p, { target: server }]),
    ),
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
})
