// Helpers shared by the capture-session and delivery natives.
#pragma once

#include "pakto.h"

// Written into a slot's errbuf when a native other than the opens is called
// on a captor without an open capture.
inline constexpr const char *NOT_OPEN_MESSAGE = "No capture is open on this PaktoCaptor.";

// The slot of captor `self` when it holds an open capture; otherwise null,
// after writing NOT_OPEN_MESSAGE into the slot's errbuf when the ID is valid.
// No capture can be open before the bindings are complete, so null then too.
[[nodiscard]] InstanceSlot *openCaptorSlot(JNIEnv *env, jobject self);
