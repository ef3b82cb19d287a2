// The page's list of bound methods and the program's method table must agree:
// a name the page calls that the table lacks fails only at run time.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { binary } from "../lib/app.js";

const source = readFileSync(new URL("../../frontend/src/bridge/methods.ts", import.meta.url), "utf8");
const pageNames = [...source.matchAll(/^\s*"([A-Za-z]+)",$/gm)].map((m) => m[1]);
const tableNames = execFileSync(binary, ["--list-methods"], { encoding: "utf8" }).split("\n").filter(Boolean);

test("the page lists its methods once each, sorted", () => {
  assert.ok(pageNames.length > 0);
  assert.equal(new Set(pageNames).size, pageNames.length);
  assert.deepEqual(pageNames, [...pageNames].sort());
});

test("the program binds exactly the methods the page knows", () => {
  assert.deepEqual([...tableNames].sort(), pageNames);
});
