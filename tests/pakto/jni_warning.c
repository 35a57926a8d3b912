/* A native that makes a JNI call with an exception pending, for the test
 * of the JNI check: -Xcheck:jni reports it, and the check must see that. */
#include <jni.h>

JNIEXPORT void JNICALL Java_pakto_JniWarning_callWithExceptionPending(JNIEnv *env, jclass self) {
  jclass failure = (*env)->FindClass(env, "java/lang/IllegalStateException");
  if (failure == NULL) return;
  (*env)->ThrowNew(env, failure, "pending");
  /* Wrong on purpose: nothing but the exception and release calls is allowed now. */
  (*env)->DeleteLocalRef(env, (*env)->GetObjectClass(env, self));
}
