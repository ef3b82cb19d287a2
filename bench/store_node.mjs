// Node's side of bench_store_bench: the same document loaded and saved the
// way a JavaScript program would, timed with the same number of repetitions.
// Usage: node store_node.mjs <file> [repetitions]; prints medians in ms as JSON.
import fs from 'node:fs';
import path from 'node:path';

const file = process.argv[2];
const repetitions = Number(process.argv[3] ?? 9);
const dir = path.dirname(file);

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function timed(fn) {
  fn(); // warm up
  const times = [];
  for (let i = 0; i < repetitions; i++) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(times);
}

function tempName() {
  return `${file}.tmp-${Math.floor(Math.random() * 1e10)}`;
}

const text = fs.readFileSync(file, 'utf8');
const value = JSON.parse(text);
let sink = 0;

const result = {
  parse: timed(() => {
    sink += JSON.parse(text).length;
  }),
  load: timed(() => {
    sink += JSON.parse(fs.readFileSync(file, 'utf8')).length;
  }),
  stringify: timed(() => {
    sink += JSON.stringify(value, null, 2).length;
  }),
  save: timed(() => {
    const tmp = tempName();
    fs.writeFileSync(tmp, JSON.stringify(value, null, 2), { mode: 0o600, flag: 'wx' });
    fs.renameSync(tmp, file);
  }),
  // The same save with the temporary file flushed before the rename and the
  // directory after it, as the store does.
  saveSynced: timed(() => {
    const tmp = tempName();
    const fd = fs.openSync(tmp, 'wx', 0o600);
    try {
      fs.writeSync(fd, JSON.stringify(value, null, 2));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(tmp, file);
    const dfd = fs.openSync(dir, 'r');
    try {
      fs.fsyncSync(dfd);
    } finally {
      fs.closeSync(dfd);
    }
  }),
};

if (sink < 0) console.error(sink);
process.stdout.write(JSON.stringify(result));
