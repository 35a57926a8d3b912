// The analysers' room: application messages decoded from what the
// conversation engine puts back together. The engine calls the dispatcher
// (dispatch.cpp) through its hooks with each TCP stream's bytes in order,
// its gaps and its end, and with each UDP datagram after defragmentation;
// the dispatcher picks the protocol of a connection (DNS by port, TLS and
// HTTP by their first bytes), keeps one parser state per flow slot, and
// writes what the parsers find as EVENT_MESSAGE records into the engine's
// event output: REASON holds the MessageKind, the payload the fields
// (messages.h). Off unless a caller turns it on, so that flows alone pay
// nothing for it.
#pragma once

#include "analysers/messages.h"
#include "conversations/conversations.h"

// Turns the analysers on for engine `e` with `s` (MSET_PROTOCOLS 0: off).
void analysersEnable(Engine &e, const MessageSettings &s);

// The analysers' counters of `e` (MSTAT_COUNT values; zeros when off).
void analysersStatistics(const Engine &e, int64_t *into);
