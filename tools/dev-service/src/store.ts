import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { sequentialId } from "./ids.ts";
import { emptyState, stateFromJson, type LiveState, type ServiceState } from "./state.ts";

const SAVE_DELAY_MS = 50;

/**
 * Owns the service's state. Every change calls `changed()`; with a data file the state is
 * written there shortly after, and once more on `flush()`.
 */
export class Store {
  readonly data: ServiceState;
  readonly live: LiveState = { voice: new Map(), calls: new Map() };
  private saveTimer: NodeJS.Timeout | undefined;

  constructor(private readonly dataFile: string | undefined) {
    this.data = dataFile ? loadState(dataFile) : emptyState();
  }

  newId(prefix: string): string {
    const id = sequentialId(prefix, this.data.next_id);
    this.data.next_id += 1;
    return id;
  }

  changed(): void {
    if (!this.dataFile || this.saveTimer) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      this.writeNow();
    }, SAVE_DELAY_MS);
  }

  flush(): void {
    if (this.saveTimer) {
      clearTimeout(this.saveTimer);
      this.saveTimer = undefined;
    }
    if (this.dataFile) this.writeNow();
  }

  private writeNow(): void {
    const file = this.dataFile;
    if (!file) return;
    // Written beside and renamed, so that a crash mid-write never leaves half a file.
    const temporary = `${file}.tmp`;
    writeFileSync(temporary, JSON.stringify(this.data));
    renameSync(temporary, file);
  }
}

function loadState(file: string): ServiceState {
  let text: string;
  try {
    text = readFileSync(file, "utf8");
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return emptyState();
    throw err;
  }
  // A data file that cannot be read must stop the start rather than be overwritten with nothing.
  return stateFromJson(JSON.parse(text) as Partial<ServiceState>);
}
