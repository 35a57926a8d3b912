// Byte arrays of the packet objects that the encoders and the writer read.
#include "bindings/java_arrays.h"

#include "pakto.h"

bool copyArray(JNIEnv *env, jbyteArray array, uint8_t *out, jsize count, const char *what) {
  if (array == nullptr) {
    throwNew(env, "java/lang/NullPointerException", what);
    return false;
  }
  env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte *>(out));
  return !env->ExceptionCheck();
}

jsize dataLength(JNIEnv *env, jbyteArray data) { return data == nullptr ? 0 : env->GetArrayLength(data); }
