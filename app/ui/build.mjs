#!/usr/bin/env node
// Bundles the interface into OUTDIR: index.html, theme.js (start-up theme, loaded before the
// style sheet), app.js, app.css, icon.svg and ui.gresource.xml listing all of them.
//   node build.mjs OUTDIR
import { build } from "esbuild";
import { copyFile, mkdir, readdir, rm, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TARGET = "safari16";
export const BUNDLE_LIMIT = 500 * 1024;

const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "font-src 'self'",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

export const INDEX_HTML = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${CSP}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Quillet</title>
<link rel="icon" href="icon.svg" type="image/svg+xml">
<script src="theme.js"></script>
<link rel="stylesheet" href="app.css">
<script src="app.js" defer></script>
</head>
<body>
<div id="root"></div>
</body>
</html>
`;

async function listFiles(dir, prefix = "") {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${e.name}` : e.name;
    if (e.isDirectory()) out.push(...(await listFiles(path.join(dir, e.name), rel)));
    else out.push(rel);
  }
  return out.sort();
}

function escapeXml(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function gresourceXml(files) {
  const lines = files.map((f) => `    <file>${escapeXml(f)}</file>`);
  return `<?xml version="1.0" encoding="UTF-8"?>\n<gresources>\n  <gresource prefix="/app">\n${lines.join("\n")}\n  </gresource>\n</gresources>\n`;
}

export async function buildUi(outDir, { log = console.log } = {}) {
  await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
  const common = {
    bundle: true,
    minify: true,
    target: TARGET,
    legalComments: "none",
    logLevel: "warning",
    define: { "process.env.NODE_ENV": '"production"' },
  };
  await build({
    ...common,
    entryPoints: [path.join(HERE, "src/main.tsx")],
    outfile: path.join(outDir, "app.js"),
    format: "iife",
    jsx: "automatic",
  });
  await build({
    ...common,
    entryPoints: [path.join(HERE, "src/theme-boot.ts")],
    outfile: path.join(outDir, "theme.js"),
    format: "iife",
  });
  await copyFile(path.join(HERE, "assets/icon.svg"), path.join(outDir, "icon.svg"));
  await writeFile(path.join(outDir, "index.html"), INDEX_HTML);

  const files = await listFiles(outDir);
  await writeFile(path.join(outDir, "ui.gresource.xml"), gresourceXml(files));

  const js = (await stat(path.join(outDir, "app.js"))).size;
  const css = (await stat(path.join(outDir, "app.css"))).size;
  const total = js + css;
  log(`[ui] app.js ${(js / 1024).toFixed(1)} KB + app.css ${(css / 1024).toFixed(1)} KB = ${(total / 1024).toFixed(1)} KB`);
  if (total > BUNDLE_LIMIT) throw new Error(`bundle is ${total} bytes, over the ${BUNDLE_LIMIT}-byte budget`);
  return { files, js, css };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error("usage: node build.mjs OUTDIR");
    process.exit(2);
  }
  buildUi(path.resolve(outDir)).catch((err) => {
    console.error(err.message ?? err);
    process.exit(1);
  });
}
