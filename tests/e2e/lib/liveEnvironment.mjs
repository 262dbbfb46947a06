// The environment a running process holds now, read from its memory as the C library holds it:
// the `environ` array and the texts it points to. /proc/<pid>/environ shows only what the process
// started with; this shows what setenv, putenv and unsetenv made of it since, and where the array
// lies (setenv moves it to a new one when it adds a variable).
import { execFileSync } from "node:child_process";
import { closeSync, openSync, readFileSync, readSync, readlinkSync } from "node:fs";

const POINTER_SIZE = 8;
const MAX_ENTRIES = 100_000;
const MAX_TEXT = 1 << 20;

/** The first address each mapped file is loaded at (its mapping of offset 0), by path. */
function loadAddresses(pid) {
  const bases = new Map();
  for (const line of readFileSync(`/proc/${pid}/maps`, "latin1").split("\n")) {
    const match = line.match(/^([0-9a-f]+)-[0-9a-f]+ \S+ ([0-9a-f]+) \S+ \d+\s+(\/.*)$/);
    if (match === null || BigInt("0x" + match[2]) !== 0n || bases.has(match[3])) continue;
    bases.set(match[3], BigInt("0x" + match[1]));
  }
  return bases;
}

/** Whether an ELF file is loaded where the system chooses (a shared object or a position-independent
 * program), so that its symbols' values count from where it lies. */
function isRelocatable(path) {
  const header = Buffer.alloc(18);
  const fd = openSync(path, "r");
  try {
    readSync(fd, header, 0, header.length, 0);
  } finally {
    closeSync(fd);
  }
  return header.readUInt16LE(16) === 3; // ET_DYN
}

/** The value of a defined data symbol `environ` or `__environ` in an ELF file's dynamic table. */
function environSymbol(path) {
  const table = execFileSync("readelf", ["--dyn-syms", "-W", path], { encoding: "utf8", maxBuffer: 64 << 20 });
  for (const line of table.split("\n")) {
    const fields = line.trim().split(/\s+/);
    // Num: Value Size Type Bind Vis Ndx Name
    if (fields.length < 8 || fields[3] !== "OBJECT" || fields[6] === "UND") continue;
    if (/^(__)?environ(@|$)/.test(fields[7])) return BigInt("0x" + fields[1]);
  }
  return null;
}

/**
 * Where the process keeps its `environ` pointer: in the executable when it took its own copy of
 * the variable (a copy relocation, which the C library then uses too), else in the C library.
 */
function environAddress(pid) {
  const bases = loadAddresses(pid);
  const executable = readlinkSync(`/proc/${pid}/exe`);
  const candidates = [executable, ...[...bases.keys()].filter((path) => /\/libc\.so\.6$/.test(path))];
  for (const path of candidates) {
    const base = bases.get(path);
    const value = base === undefined ? null : environSymbol(path);
    if (value !== null) return isRelocatable(path) ? base + value : value;
  }
  throw new Error(`no environ in process ${pid}`);
}

function readAt(fd, address, length) {
  const buffer = Buffer.alloc(length);
  const read = readSync(fd, buffer, 0, length, address);
  return buffer.subarray(0, read);
}

function readText(fd, address) {
  const parts = [];
  let total = 0;
  for (;;) {
    // Up to the end of the page, so that a read never crosses into memory that is not mapped.
    const length = Number(4096n - (address % 4096n));
    const chunk = readAt(fd, address, length);
    const end = chunk.indexOf(0);
    parts.push(end === -1 ? chunk : chunk.subarray(0, end));
    total += chunk.length;
    if (end !== -1 || chunk.length < length || total > MAX_TEXT) break;
    address += BigInt(length);
  }
  return Buffer.concat(parts).toString("latin1");
}

/**
 * The environment process `pid` holds: { array (the address of its `environ` array, a bigint),
 * entries (its "NAME=value" texts in order) }. The process should be one that does not change its
 * environment meanwhile, which is what the tests that read it check.
 */
export function liveEnvironment(pid) {
  const fd = openSync(`/proc/${pid}/mem`, "r");
  try {
    const array = readAt(fd, environAddress(pid), POINTER_SIZE).readBigUInt64LE();
    const entries = [];
    for (let index = 0; index < MAX_ENTRIES; index += 1) {
      const entry = readAt(fd, array + BigInt(index * POINTER_SIZE), POINTER_SIZE).readBigUInt64LE();
      if (entry === 0n) break;
      entries.push(readText(fd, entry));
    }
    return { array, entries };
  } finally {
    closeSync(fd);
  }
}
