/** One line per event on standard error, with the time, so a test's captured output reads in order. */
export function log(line: string): void {
  process.stderr.write(`${new Date().toISOString()} ${line}\n`);
}
