// The load stand-in (load_ws_server.js) in a process of its own, for runs
// so large that serving them in the test's own process would slow the
// test's bridge client and so falsify what it measures. Takes its options
// as JSON in its first argument, prints {"url"} as its first line, and
// stops when its parent closes its stdin or after its lifetime.
import { startLoadServer } from "./load_ws_server.js";

const options = JSON.parse(process.argv[2]);
const server = await startLoadServer(options);
process.stdout.write(JSON.stringify({ url: server.url }) + "\n");
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
setTimeout(() => process.exit(0), options.lifetimeMs ?? 180000).unref();
