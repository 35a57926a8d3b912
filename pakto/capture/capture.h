// Helpers shared by the capture-session and delivery natives.
#pragma once

#include "pakto.h"

// Written into a slot's errbuf when a native other than the opens is called
// on a captor without an open capture.
inline constexpr const char *NOT_OPEN_MESSAGE = "No capture is open on this PaktoCaptor.";

// The slot of captor `self` when it holds an open capture; otherwise null,
// after writing NOT_OPEN_MESSAGE into the slot's errbuf when the ID is valid.
// No capture can be open before the bindings are complete, so null then too.
// A captor closed by its close() carries an ID outside the table, so that
// nothing it calls reaches a slot that a later session may hold: such a
// call is refused, and the reason replaces its kept error text.
[[nodiscard]] InstanceSlot *openCaptorSlot(JNIEnv *env, jobject self);

// The free slot for an open native, with the caller's environment stored in
// it and its last session's state reset; fills the bindings first. Null with
// `error` set to the text to return when the bindings or the ID are unusable
// or the slot is taken.
[[nodiscard]] InstanceSlot *slotForOpen(JNIEnv *env, jobject self, const char **error);

// Completes the live open of the slot's activated handle: link type, the
// wake-up descriptor of breakLoop, the read timeout. False with the reason in
// errbuf (the handle is then closed and the slot free).
[[nodiscard]] bool startLive(InstanceSlot &slot, int timeoutMs);

// The error text a closed captor keeps (its session's last text, then the
// reason of a call refused after the close): a local reference, or null for
// a captor that was never closed.
[[nodiscard]] jstring closedErrorMessage(JNIEnv *env, jobject self);

// Replaces the kept text of a closed captor with `text`; nothing happens
// on a captor that was never closed.
void keepClosedError(JNIEnv *env, jobject self, const char *text);

// Opens a capture file ("-": standard input) at nanosecond precision, with
// the file's own precision in `nanos` (a pcap file's magic number, a pcapng
// file's first interface resolution); null with the reason in `errbuf`.
[[nodiscard]] pcap_t *openCaptureFile(const char *name, char *errbuf, bool *nanos);

// Builds the typed packet object of one frame by the typed rules of the
// walk (Rules::Typed) with the given link type: a new local reference, or
// null with a Java exception pending. All JNI calls go through `env`.
[[nodiscard]] jobject buildPacket(JNIEnv *env, const pcap_pkthdr *record, const uint8_t *frame, int32_t linktype);

// Copies the library's text for the slot's handle into its errbuf, where
// getErrorMessage finds it.
void keepLibraryError(InstanceSlot &slot);

// On a live capture in blocking mode with a read timeout, waits until the
// library has frames to read, breakLoop is called, or the timeout passes;
// false after the timeout. True at once for files, non-blocking mode and
// captures without a timeout. The library's own wait cannot be trusted with
// the timeout: on Linux an idle interface's ring holds a read until a frame
// arrives.
[[nodiscard]] bool framesReady(InstanceSlot &slot);
