import type { Catalogue, Catalogues } from './translate';

// The catalogues shared with the back end, bundled into the page at build time
// so that nothing is loaded at run time.
const modules = import.meta.glob<Catalogue>('../../../locales/*.json', { eager: true, import: 'default' });

function byCode(files: Record<string, Catalogue>): Catalogues {
  const out: Record<string, Catalogue> = {};
  for (const [path, catalogue] of Object.entries(files)) {
    const code = /([^/]+)\.json$/.exec(path)?.[1];
    if (code && catalogue && typeof catalogue === 'object') out[code] = catalogue;
  }
  return out;
}

export const bundledCatalogues: Catalogues = byCode(modules);
