// Java byte arrays to and from native bytes, for the decoders, the encoders,
// the writers and the device list.
#pragma once

#include <jni.h>

#include <cstdint>

// A new Java byte array holding `length` bytes from `bytes`; null with an
// OutOfMemoryError pending when the JVM cannot make it.
[[nodiscard]] inline jbyteArray newBytes(JNIEnv *env, const uint8_t *bytes, int length) {
  jbyteArray array = env->NewByteArray(length);
  if (array && length > 0) env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte *>(bytes));
  return array;
}

// Copies the first `count` bytes of `array` to `out`. A null array throws
// NullPointerException naming `what`; a short one the ArrayIndexOutOfBounds-
// Exception of the JNI copy. False when a Java exception is pending after it.
[[nodiscard]] bool copyArray(JNIEnv *env, jbyteArray array, uint8_t *out, jsize count, const char *what);

// Length of a packet's "data" array, 0 when it is null.
[[nodiscard]] jsize dataLength(JNIEnv *env, jbyteArray data);
