/*
 * Keeps the console's open flag, event handler and output sink as atomics; text goes to the sink
 * when one is set, otherwise to standard error, flushed at once. Opening succeeds for one caller
 * until consoleDetach clears the flag and the handler.
 */
#include "plat/Console.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace plat {
namespace {

std::atomic<bool> gOpen{false};
std::atomic<ConsoleHandler> gHandler{nullptr};
std::atomic<ConsoleSink> gSink{nullptr};

void write(std::string_view text) {
    if (ConsoleSink sink = gSink.load()) {
        sink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

bool consoleCreate() {
    bool expected = false;
    // Only a call that finds the flag false sets it and returns true.
    return gOpen.compare_exchange_strong(expected, true);
}

void consoleSetTitle(std::string_view title) {
    std::string line(title);
    line += '\n';
    write(line);
}

void consoleWrite(std::string_view text) { write(text); }

void consoleSetHandler(ConsoleHandler handler) { gHandler.store(handler); }

void consoleDetach() {
    gOpen.store(false);
    gHandler.store(nullptr);
}

bool consoleDeliver(ConsoleEvent event) {
    ConsoleHandler handler = gHandler.load();
    // With no handler installed the event counts as not handled.
    return handler && handler(event);
}

void setConsoleSink(ConsoleSink sink) { gSink.store(sink); }

} // namespace plat
