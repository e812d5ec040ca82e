import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { headerPolicy, metaPolicy } from './csp.ts';
import { hostingBaseUrl, programVersion } from './version.ts';

// Puts the content security policy into the built page and writes its header
// form beside it. The development server goes without it, because its module
// reloading needs inline scripts and a socket.
function contentSecurityPolicy(): Plugin {
  return {
    name: 'pixelnook-csp',
    apply: 'build',
    transformIndexHtml() {
      return [
        {
          tag: 'meta',
          attrs: { 'http-equiv': 'Content-Security-Policy', content: metaPolicy() },
          injectTo: 'head-prepend',
        },
      ];
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'content-security-policy.txt', source: headerPolicy() + '\n' });
    },
  };
}

export default defineConfig({
  // The desktop shell serves the page from its own URI scheme, so every asset
  // address must be relative to index.html.
  base: './',
  plugins: [react(), contentSecurityPolicy()],
  define: { __PN_VERSION__: JSON.stringify(programVersion()), __PN_HOSTING_URL__: JSON.stringify(hostingBaseUrl()) },
  server: { fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One style sheet, the logo as its own file, and a script for each
    // screen beside the shared one.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 2000,
  },
});
