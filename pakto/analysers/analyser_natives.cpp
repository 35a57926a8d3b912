// The natives of the application messages: turning the analysers on for an
// engine of pakto.Conversations, their counters, their constants by name
// for the Java reader (pakto.message), and one DNS message decoded alone
// for the dump tool's lines.
#include <jni.h>

#include "analysers/analysers.h"
#include "analysers/dns.h"
#include "bindings/java_arrays.h"
#include "conversations/engine_handles.h"
#include "pakto.h"

namespace {

struct MessageConstant {
  const char *name;
  int value;
};
#define MC(x) {#x, x}
constexpr MessageConstant MESSAGE_CONSTANTS[] = {
    MC(MSG_DNS), MC(MSG_HTTP_REQUEST), MC(MSG_HTTP_RESPONSE), MC(MSG_HTTP_BODY), MC(MSG_HTTP_BODY_END),
    MC(MSG_TLS_CLIENT_HELLO), MC(MSG_TLS_SERVER_HELLO),
    MC(F_TRANSPORT), MC(F_SRC), MC(F_SRC_PORT), MC(F_DST), MC(F_DST_PORT),
    MC(F_HTTP_INDEX), MC(F_HTTP_METHOD), MC(F_HTTP_URI), MC(F_HTTP_VERSION), MC(F_HTTP_STATUS), MC(F_HTTP_REASON),
    MC(F_HTTP_HEADER_NAME), MC(F_HTTP_HEADER_VALUE), MC(F_HTTP_ROLE), MC(F_HTTP_DATA), MC(F_HTTP_BODY_BYTES),
    MC(F_HTTP_WIRE_BYTES), MC(F_HTTP_FLAGS),
    MC(F_TLS_RECORD_VERSION), MC(F_TLS_LEGACY_VERSION), MC(F_TLS_VERSIONS), MC(F_TLS_VERSION), MC(F_TLS_CIPHERS),
    MC(F_TLS_CIPHER), MC(F_TLS_EXTENSIONS), MC(F_TLS_SNI), MC(F_TLS_ALPN), MC(F_TLS_GROUPS), MC(F_TLS_POINT_FORMATS),
    MC(F_TLS_SIGNATURE_ALGORITHMS), MC(F_TLS_JA3), MC(F_TLS_JA3_HASH), MC(F_TLS_SESSION_ID),
    MC(F_DNS_ID), MC(F_DNS_FLAGS), MC(F_DNS_RCODE), MC(F_DNS_COUNTS), MC(F_DNS_SECTION), MC(F_DNS_NAME),
    MC(F_DNS_TYPE), MC(F_DNS_CLASS), MC(F_DNS_TTL), MC(F_DNS_DATA), MC(F_DNS_RAW), MC(F_DNS_ERROR),
    MC(HTTP_BODY_TRUNCATED), MC(HTTP_BODY_ABORTED), MC(HTTP_BODY_DECODE_ERROR), MC(HTTP_BODY_UNDECODED),
    MC(MSTAT_COUNT), MC(MSTAT_DNS_MESSAGES), MC(MSTAT_DNS_MALFORMED), MC(MSTAT_HTTP_REQUESTS),
    MC(MSTAT_HTTP_RESPONSES), MC(MSTAT_HTTP_MALFORMED), MC(MSTAT_HTTP_GAPS), MC(MSTAT_HTTP_TRUNCATED),
    MC(MSTAT_HTTP_DECODE_ERRORS), MC(MSTAT_TLS_CLIENT_HELLOS), MC(MSTAT_TLS_SERVER_HELLOS), MC(MSTAT_TLS_MALFORMED),
    MC(MSET_COUNT), MC(MSET_PROTOCOLS), MC(MSET_MAX_BODY), MC(MSET_MAX_HEADER), MC(MSET_DNS_PORT),
    MC(MSET_DATA_EVENTS),
    MC(PROTO_MSG_DNS), MC(PROTO_MSG_HTTP), MC(PROTO_MSG_TLS),
};
#undef MC

}  // namespace

// Class:     pakto_ConversationSettings
// Method:    messageConstant
// Signature: (Ljava/lang/String;)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_ConversationSettings_messageConstant(JNIEnv *env, jclass,
                                                                                  jstring name) {
  return constantByName(env, name, MESSAGE_CONSTANTS);
}

// The same table for the message reader.
// Class:     pakto_message_FieldReader
// Method:    messageConstant
// Signature: (Ljava/lang/String;)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_message_FieldReader_messageConstant(JNIEnv *env, jclass,
                                                                                 jstring name) {
  return constantByName(env, name, MESSAGE_CONSTANTS);
}

// Class:     pakto_ConversationSettings
// Method:    defaultMessageSetting
// Signature: (I)J
extern "C" JNIEXPORT jlong JNICALL Java_pakto_ConversationSettings_defaultMessageSetting(JNIEnv *, jclass,
                                                                                        jint which) {
  return which >= 0 && which < MSET_COUNT ? defaultMessageSettings().values[which] : -1;
}

// Class:     pakto_Conversations
// Method:    nativeMessages
// Signature: (I[J)V
extern "C" JNIEXPORT void JNICALL Java_pakto_Conversations_nativeMessages(JNIEnv *env, jclass, jint handle,
                                                                          jlongArray values) {
  Engine *e = engineOf(env, handle);
  if (!e) return;
  MessageSettings s = defaultMessageSettings();
  if (!values || env->GetArrayLength(values) != MSET_COUNT) {
    throwNew(env, "java/lang/IllegalArgumentException", "message settings of the wrong size");
    return;
  }
  env->GetLongArrayRegion(values, 0, MSET_COUNT, reinterpret_cast<jlong *>(s.values));
  analysersEnable(*e, s);
}

// Class:     pakto_Conversations
// Method:    nativeMessageStatistics
// Signature: (I[J)V
extern "C" JNIEXPORT void JNICALL Java_pakto_Conversations_nativeMessageStatistics(JNIEnv *env, jclass,
                                                                                   jint handle, jlongArray into) {
  Engine *e = engineOf(env, handle);
  if (!e || !into || env->GetArrayLength(into) < MSTAT_COUNT) return;
  int64_t values[MSTAT_COUNT];
  analysersStatistics(*e, values);
  env->SetLongArrayRegion(into, 0, MSTAT_COUNT, reinterpret_cast<const jlong *>(values));
}

// The fields of one DNS message (a UDP payload, or a TCP message without
// its length), as an EVENT_MESSAGE record's payload carries them without
// the endpoints.
// Class:     pakto_message_FieldReader
// Method:    decodeDns
// Signature: ([BII)[B
extern "C" JNIEXPORT jbyteArray JNICALL Java_pakto_message_FieldReader_decodeDns(JNIEnv *env, jclass,
                                                                                   jbyteArray message, jint offset,
                                                                                   jint length) {
  const jsize size = message ? env->GetArrayLength(message) : 0;
  if (!message || offset < 0 || length < 0 || offset > size - length) {
    throwNew(env, "java/lang/IndexOutOfBoundsException", "DNS message outside its array");
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(message, offset, length, reinterpret_cast<jbyte *>(bytes.data()));
  MessageFields f;
  (void)dnsDecode(bytes.data(), bytes.size(), f);
  return newBytes(env, f.bytes.data(), static_cast<int>(f.bytes.size()));
}
