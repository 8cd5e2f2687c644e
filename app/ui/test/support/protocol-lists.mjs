// Reads the method and event lists out of the two protocol files. Between the marker comments
// each line names one entry by its first string literal; comment lines are skipped.

function between(text, begin, end, file) {
  const lines = text.split(/\r?\n/);
  const b = lines.findIndex((l) => l.trim() === `// ${begin}`);
  const e = lines.findIndex((l, i) => i > b && l.trim() === `// ${end}`);
  if (b < 0 || e < 0) throw new Error(`${file}: markers "// ${begin}" … "// ${end}" not found`);
  return lines.slice(b + 1, e);
}

function firstLiterals(lines) {
  const names = [];
  for (const line of lines) {
    const t = line.trim();
    if (t === "" || t.startsWith("//")) continue;
    const m = /"((?:[^"\\]|\\.)*)"/.exec(t);
    if (m) names.push(m[1]);
  }
  return names;
}

export function extractLists(text, file = "protocol file") {
  return {
    methods: firstLiterals(between(text, "protocol:methods-begin", "protocol:methods-end", file)),
    events: firstLiterals(between(text, "protocol:events-begin", "protocol:events-end", file)),
  };
}

/** Names in one list and not the other, both ways; duplicates are reported too. */
export function compareLists(a, b) {
  const setA = new Set(a);
  const setB = new Set(b);
  const dup = (xs) => xs.filter((x, i) => xs.indexOf(x) !== i);
  return {
    onlyInA: [...setA].filter((x) => !setB.has(x)),
    onlyInB: [...setB].filter((x) => !setA.has(x)),
    duplicates: [...new Set([...dup(a), ...dup(b)])],
  };
}
