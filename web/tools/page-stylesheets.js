// Gives every entry exactly one stylesheet at css/<entry>.css, the one link its page template
// holds, and fails the build when that cannot be true:
// - identical entry styles are merged into one asset by the bundler; the missing copy is added;
// - a chunk that an entry imports statically must carry no CSS, since nothing would load it
//   before the page renders (styles belong in the entry's style.css or in a screen loaded on
//   demand, whose CSS the loader fetches with it);
// - the output holds no HTML page: the service renders its own templates.
export default function pageStylesheets() {
  return {
    name: 'pelora-page-stylesheets',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.keys(bundle)) {
        if (file.endsWith('.html')) this.error(`unexpected HTML page in the output: ${file}`);
      }
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || !chunk.isEntry) continue;
        const own = [...(chunk.viteMetadata?.importedCss ?? [])];
        if (own.length !== 1) {
          this.error(`entry ${chunk.name} must have one stylesheet, has ${own.length}`);
        }
        const seen = new Set();
        const pending = [...chunk.imports];
        while (pending.length > 0) {
          const name = pending.pop();
          if (seen.has(name)) continue;
          seen.add(name);
          const imported = bundle[name];
          if (!imported || imported.type !== 'chunk') continue;
          const css = [...(imported.viteMetadata?.importedCss ?? [])];
          if (css.length > 0) {
            this.error(`chunk ${name}, loaded by entry ${chunk.name} before it renders, ` +
              `carries CSS (${css.join(', ')}); import that style from the entry's style.css`);
          }
          pending.push(...imported.imports);
        }
        const wanted = `css/${chunk.name}.css`;
        if (own[0] !== wanted) {
          const source = bundle[own[0]]?.source;
          if (source === undefined) this.error(`stylesheet ${own[0]} is missing from the output`);
          this.emitFile({ type: 'asset', fileName: wanted, source });
        }
      }
    },
  };
}
