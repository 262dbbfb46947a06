// Test-only entries of the front end (web/test-pages) loaded into the real program's page: built
// by Vite as one module whose file addresses are the program's own embedded assets, then run
// from an object URL of the page's origin, so that it talks to the program's host and reads the
// program's files like the program's own code.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { evaluate } from "./program.mjs";

const pagesDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../../web/test-pages");
export const APP_ORIGIN = "vlm://app/";

/** Builds test-pages/<name>.html and returns the source of its one module. */
export async function buildPageModule(name) {
  const outDir = mkdtempSync(join(tmpdir(), `velmora-${name}-module-`));
  try {
    await build({
      configFile: false,
      root: pagesDir,
      logLevel: "silent",
      base: APP_ORIGIN,
      build: {
        outDir,
        emptyOutDir: true,
        target: "chrome102",
        rollupOptions: { input: join(pagesDir, `${name}.html`), output: { codeSplitting: false } },
      },
    });
    const [entry] = readdirSync(join(outDir, "assets")).filter((file) => file.startsWith(`${name}-`) && file.endsWith(".js"));
    return readFileSync(join(outDir, "assets", entry), "utf8");
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

/** Runs a module built by `buildPageModule` in the program's page. */
export async function runPageModule(client, source) {
  await evaluate(
    client,
    `import(URL.createObjectURL(new Blob([${JSON.stringify(source)}], { type: "text/javascript" }))).then(() => true)`,
  );
}
