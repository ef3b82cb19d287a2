// Bridge round trips per second through browser mode: a real loopback
// WebSocket, the real server and dispatcher, a trivial method. Several calls
// are kept in flight, as a page with a few screens open does.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

#include "bridge/method_table.hpp"
#include "core/crypto.hpp"
#include "shell/browser/browser_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void BM_BridgeRoundTrips(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    torvane::bridge::MethodTable table;
    table.add("Greet", [](std::string name) { return "Hello " + name + ", It's show time!"; });
    torvane::browser::BrowserServer server(table, torvane::crypto::randomToken(43));
    auto port = server.start(0);
    if (!port) {
        state.SkipWithError(port.error().text().c_str());
        return;
    }
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    websocket::stream<tcp::socket> ws(ioc);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(*port)));
    ws.next_layer().set_option(tcp::no_delay(true));  // as browsers do
    std::string host = "127.0.0.1:" + std::to_string(*port);
    ws.handshake(host, "/bridge?token=" + server.token());
    ws.text(true);

    beast::flat_buffer buffer;
    std::int64_t calls = 0;
    for (auto _ : state) {
        for (int i = 0; i < inFlight; ++i) {
            ws.write(asio::buffer(R"({"id":)" + std::to_string(i) + R"(,"method":"Greet","args":["World"]})"));
        }
        for (int i = 0; i < inFlight; ++i) {
            ws.read(buffer);
            buffer.consume(buffer.size());
        }
        calls += inFlight;
    }
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    beast::error_code ec;
    ws.next_layer().close(ec);
    server.stop();
}

}  // namespace

BENCHMARK(BM_BridgeRoundTrips)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
