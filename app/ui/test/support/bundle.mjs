// Compiles interface sources for Node tests: each entry is bundled with esbuild into a private
// temporary folder and imported from there.
import { build } from "esbuild";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outRoot = mkdtempSync(path.join(tmpdir(), "quillet-ui-test-"));
process.on("exit", () => rmSync(outRoot, { recursive: true, force: true }));

let counter = 0;

/** Bundles src/<rel> as an ES module and imports it. */
export async function loadModule(rel) {
  const outfile = path.join(outRoot, `m${counter++}.mjs`);
  await build({
    entryPoints: [path.join(UI_DIR, "src", rel)],
    outfile,
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    jsx: "automatic",
    logLevel: "error",
    define: { "process.env.NODE_ENV": '"production"' },
    // CommonJS packages (react-dom/server) require Node built-ins at run time.
    banner: { js: 'import { createRequire as __cr } from "node:module"; const require = __cr(import.meta.url);' },
  });
  return import(pathToFileURL(outfile).href);
}

/** Bundles src/<rel> as a classic script and returns its text. */
export async function scriptText(rel) {
  const result = await build({
    entryPoints: [path.join(UI_DIR, "src", rel)],
    bundle: true,
    format: "iife",
    target: "safari16",
    write: false,
    logLevel: "error",
  });
  return result.outputFiles[0].text;
}

export function tempDir(prefix = "quillet-ui-") {
  return mkdtempSync(path.join(outRoot, prefix));
}
