// formatjs's ICU parser on the messages the C++ benchmark parses (tests/fixtures/icu/
// bench-messages.txt), with the same options (other clause required, skeletons parsed, tags
// parsed, apostrophes quoting). Prints "icu_parse_msgs_per_sec N".
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'tests', 'oracles', 'package.json'));
const { parse } = require('@formatjs/icu-messageformat-parser');

const path = process.env.QUILLET_ICU_BENCH_MESSAGES ?? join(root, 'tests', 'fixtures', 'icu', 'bench-messages.txt');
const messages = readFileSync(path, 'utf8').split('\n');
if (messages[messages.length - 1] === '') messages.pop();
const options = { requiresOtherClause: true, shouldParseSkeletons: true, ignoreTag: false };

function pass() {
  let failures = 0;
  for (const m of messages) {
    try {
      parse(m, options);
    } catch {
      failures++;
    }
  }
  return failures;
}

// Warm up, then time rounds of whole passes; report the best round. Wall-clock and process CPU
// time are both measured: on a busy machine the CPU figure is the steadier one, and it is what
// Google Benchmark's items_per_second reports for the C++ side.
for (let i = 0; i < 20; i++) pass();
let bestWall = 0;
let bestCpu = 0;
let failures = 0;
for (let round = 0; round < 5; round++) {
  let n = 0;
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  let elapsed = 0;
  while (elapsed < 0.4) {
    failures = pass();
    n += messages.length;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  const cpu = process.cpuUsage(cpuStart);
  bestWall = Math.max(bestWall, n / elapsed);
  bestCpu = Math.max(bestCpu, n / ((cpu.user + cpu.system) / 1e6));
}
console.log(`# ${messages.length} messages, ${failures} failing per pass`);
console.log(`icu_parse_msgs_per_sec_wall ${Math.round(bestWall)}`);
console.log(`icu_parse_msgs_per_sec ${Math.round(bestCpu)}`);
