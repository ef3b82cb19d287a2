import { describe, expect, it } from "vitest";
import type { MessageEntry } from "../../stores/workbench";
import { formatMs, replyTimings } from "./timing";

const at = (type: MessageEntry["type"], time?: number): MessageEntry => ({
  type,
  content: "",
  timestamp: "t",
  ...(time === undefined ? {} : { at: time }),
});

const figures = (messages: MessageEntry[]) => {
  const { sinceSend, latest } = replyTimings(messages);
  return { sinceSend: Array.from(sinceSend, (v) => (Number.isNaN(v) ? null : v)), latest };
};

describe("reply timing", () => {
  it.each([
    {
      name: "each reply from its send; the header from the latest send",
      log: [at("INFO", 0), at("SEND", 1000), at("RECEIVE", 1120), at("RECEIVE", 1400.5)],
      sinceSend: [null, null, 120, 400.5],
      latest: { firstMs: 120, lastMs: 400.5, replies: 2 },
    },
    {
      name: "a reply logged before its send's entry still answers that send",
      log: [at("INFO", 0), at("RECEIVE", 1003), at("SEND", 1000), at("RECEIVE", 1050)],
      sinceSend: [null, 3, null, 50],
      latest: { firstMs: 3, lastMs: 50, replies: 2 },
    },
    {
      name: "replies of an earlier send are timed from it and left out of the header",
      log: [at("SEND", 0), at("RECEIVE", 90), at("SEND", 500), at("RECEIVE", 520), at("RECEIVE", 700)],
      sinceSend: [null, 90, null, 20, 200],
      latest: { firstMs: 20, lastMs: 200, replies: 2 },
    },
    {
      name: "replies arriving out of order of their times",
      log: [at("SEND", 100), at("RECEIVE", 400), at("RECEIVE", 250)],
      sinceSend: [null, 300, 150],
      latest: { firstMs: 150, lastMs: 300, replies: 2 },
    },
    {
      name: "no figures before any send, nor for entries without a time",
      log: [at("RECEIVE", 5), at("SEND"), at("RECEIVE")],
      sinceSend: [null, null, null],
      latest: null,
    },
    {
      name: "a send without replies has no header figures",
      log: [at("SEND", 0), at("RECEIVE", 10), at("SEND", 50), at("ERROR", 60)],
      sinceSend: [null, 10, null, null],
      latest: null,
    },
    { name: "an empty log", log: [], sinceSend: [], latest: null },
  ])("$name", ({ log, sinceSend, latest }) => {
    expect(figures(log)).toEqual({ sinceSend, latest });
  });

  it.each([
    [0, "0 ms"],
    [12.4, "12 ms"],
    [12.5, "13 ms"],
    [61234, "61234 ms"],
  ])("%d is shown as %s", (ms, text) => {
    expect(formatMs(ms)).toBe(text);
  });
});
