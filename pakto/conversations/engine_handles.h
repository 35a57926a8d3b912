// The engines of pakto.Conversations by their Java handle, for the natives
// of the rooms above that act on an engine.
#pragma once

#include <jni.h>

#include "conversations/conversations.h"

// The engine of `handle`, or null with IllegalStateException pending.
[[nodiscard]] Engine *engineOf(JNIEnv *env, jint handle);
