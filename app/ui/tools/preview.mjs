#!/usr/bin/env node
// Serves the built interface on 127.0.0.1 with a scripted stand-in for the host, for looking at
// screens in an ordinary browser:  node tools/preview.mjs [PORT]
// then open /preview.html?s=welcome|error|detected|project|about|drop|crash[&theme=dark|light]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildUi, INDEX_HTML } from "../build.mjs";

const STUB = String.raw`
(() => {
  const q = new URLSearchParams(location.search);
  const scenario = q.get("s") || "welcome";
  const theme = q.get("theme");
  if (theme) localStorage.setItem("quillet-theme", JSON.stringify({ state: { theme }, version: 0 }));
  const now = Date.now();
  const recents = [
    { folderPath: "/home/ana/code/shop/mobile", openedAt: now - 4 * 60e3, localeCount: 6, keyCount: 1284, completionPercent: 100, name: "Shop", format: "arb", exists: true },
    { folderPath: "/home/ana/code/web/dashboard", openedAt: now - 5 * 3600e3, localeCount: 3, keyCount: 412, completionPercent: 87, format: "i18next-json", exists: true },
    { folderPath: "/home/ana/ios/Notes", openedAt: now - 3 * 86400e3, localeCount: 12, keyCount: 96, completionPercent: 64, format: "xcstrings", exists: true },
    { folderPath: "/home/ana/old/android-app", openedAt: now - 40 * 86400e3, format: "android-xml", exists: false },
  ];
  const project = {
    folderName: "mobile", folderPath: "/home/ana/code/shop/mobile", name: "Shop", format: "arb", projectType: "flutter",
    baseLocale: "en", localeCount: 4, keyCount: 1284, completionPercent: null,
    locales: [
      { locale: "en", keyCount: 1284, isBase: true }, { locale: "de", keyCount: 1270, isBase: false },
      { locale: "fr", keyCount: 1198, isBase: false }, { locale: "pt-BR", keyCount: 1284, isBase: false },
    ],
    loadErrors: [{ fileName: "app_ja.arb", message: "Unexpected token } in JSON at position 812 (line 31 column 3)" }],
    warnings: [],
  };
  const error = {
    welcome: null,
    error: { folderPath: "/home/ana/scratch/empty", source: "picker", notFound: false, detectedProjectType: null, offerChooseFolder: true,
      message: "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder." },
    detected: { folderPath: "/home/ana/flutter_app", source: "picker", notFound: false, offerChooseFolder: true, message: "",
      detectedProjectType: { id: "flutter", label: "Flutter", failureHint: "Flutter project detected, but your .arb files weren't found in a standard location." } },
  }[scenario] || null;
  const answers = {
    "session.hello": { sessionId: "preview", label: "main", version: "1.6.2", productName: "Quillet", automation: true, debug: true },
    "session.state": scenario === "project" ? { phase: "project", project, error: null } : { phase: "welcome", project: null, error },
    "recent.list": recents,
    "updater_supported": false,
  };
  window.__quilletTransport = async (req) => {
    console.log("[preview] " + req.method + " " + JSON.stringify(req.params));
    return { ok: true, result: req.method in answers ? answers[req.method] : null };
  };
  // Act once the page has greeted the host.
  const later = (fn) => (window.__quilletTest ? fn() : setTimeout(() => later(fn), 50));
  if (scenario === "about") later(() => window.__host.emit("menu", { id: "about" }, "preview"));
  if (scenario === "drop") later(() => window.__host.emit("drop.hover", { active: true }, "preview"));
  if (scenario === "crash") later(() => window.__quilletTest.crash());
})();
`;

const outDir = mkdtempSync(path.join(tmpdir(), "quillet-preview-"));
await buildUi(outDir);
const previewHtml = INDEX_HTML.replace('<script src="theme.js">', '<script src="stub.js"></script>\n<script src="theme.js">');
const types = { ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".html": "text/html" };
const port = Number(process.argv[2] || 5178);
createServer(async (req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  const name = url.pathname.replace(/^\/+/, "") || "preview.html";
  let body;
  if (name === "preview.html") body = previewHtml;
  else if (name === "stub.js") body = STUB;
  else if (/^[a-z.-]+$/.test(name)) body = await readFile(path.join(outDir, name)).catch(() => null);
  if (body == null) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": types[path.extname(name)] ?? "application/octet-stream" }).end(body);
}).listen(port, "127.0.0.1", () => console.log(`[preview] http://127.0.0.1:${port}/preview.html`));
