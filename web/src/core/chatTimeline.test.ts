import { describe, expect, test } from "vitest";
import { buildTimeline, dayLabel, formatSize, headerTime, imageBox } from "./chatTimeline";
import { message } from "../../testing/records";

// Local times, so the calendar day is the one the list shows.
const at = (day: number, hour: number, minute = 0, ms = 0) => new Date(2024, 2, day, hour, minute, 0, ms).getTime();

describe("buildTimeline", () => {
  test.each([
    { name: "same author 419999 ms apart is grouped", gap: 419_999, author: "a", reply: null, grouped: true },
    { name: "same author 420000 ms apart is not", gap: 420_000, author: "a", reply: null, grouped: false },
    { name: "another author is not", gap: 1000, author: "b", reply: null, grouped: false },
    { name: "a reply is never grouped", gap: 1000, author: "a", reply: "m1", grouped: false },
  ])("$name", ({ gap, author, reply, grouped }) => {
    const first = message("m1", "c", "a", { created_at: at(5, 12) });
    const second = message("m2", "c", author, { created_at: at(5, 12) + gap, reply_to: reply });
    const [a, b] = buildTimeline([first, second]);
    expect(a).toMatchObject({ newDay: true, grouped: false });
    expect(b).toMatchObject({ newDay: false, grouped });
  });

  test("a new local day shows a separator and starts a new group, even a second apart", () => {
    const list = [
      message("m1", "c", "a", { created_at: at(5, 23, 59) + 59_000 }),
      message("m2", "c", "a", { created_at: at(6, 0, 0) }),
      message("m3", "c", "a", { created_at: at(6, 0, 1) }),
    ];
    expect(buildTimeline(list).map((e) => [e.newDay, e.grouped])).toEqual([
      [true, false],
      [true, false],
      [false, true],
    ]);
  });

  test("an optimistic copy groups with the message before it", () => {
    const list = [message("m1", "c", "a", { created_at: at(5, 12) }), message("tmp-1", "c", "a", { created_at: at(5, 12, 1), pending: true })];
    expect(buildTimeline(list)[1].grouped).toBe(true);
  });
});

describe("texts", () => {
  const now = at(10, 15, 30);
  test.each([
    { time: at(10, 0, 0), day: "Сегодня", header: "Сегодня в 00:00" },
    { time: at(9, 23, 59), day: "Вчера", header: "Вчера в 23:59" },
    { time: at(8, 9, 5), day: "8 марта 2024 г.", header: "08.03.2024 09:05" },
  ])("$day", ({ time, day, header }) => {
    expect(dayLabel(time, now)).toBe(day);
    expect(headerTime(time, now)).toBe(header);
  });

  test.each([
    { bytes: 0, text: "0 Б" },
    { bytes: 1023, text: "1023 Б" },
    { bytes: 1024, text: "1.0 КБ" },
    { bytes: 1_048_575, text: "1024.0 КБ" },
    { bytes: 1_048_576, text: "1.0 МБ" },
    { bytes: 104_857_600, text: "100.0 МБ" },
  ])("formatSize($bytes)", ({ bytes, text }) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

test.each([
  { w: 1600, h: 900, box: { width: 400, height: 225 } },
  { w: 200, h: 100, box: { width: 200, height: 100 } },
  // Tall pictures keep their proportions inside the 360-pixel height.
  { w: 400, h: 1000, box: { width: 144, height: 360 } },
  { w: 0, h: 100, box: null },
  { w: undefined, h: 100, box: null },
])("imageBox($w × $h)", ({ w, h, box }) => {
  expect(imageBox(w, h)).toEqual(box);
});
