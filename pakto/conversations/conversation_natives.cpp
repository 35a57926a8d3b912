// The natives of pakto.Conversations: a table of engines of its own, each
// fed one FrameBatch per call with the layouts that the batch records carry
// (the walk already done), writing its events into the caller's direct
// buffer (conversation_events.h).
#include <jni.h>

#include <cstring>
#include <mutex>

#include "conversations/conversations.h"
#include "conversations/engine_handles.h"
#include "capture/frame_record.h"
#include "codec/decoders.h"
#include "pakto.h"

namespace {

constexpr int MAX_ENGINES = 1024;
Engine *engines[MAX_ENGINES];
std::mutex enginesLock;  // guards the table's entries being set and cleared

}  // namespace

Engine *engineOf(JNIEnv *env, jint handle) {
  Engine *e = handle >= 0 && handle < MAX_ENGINES ? engines[handle] : nullptr;
  if (!e) throwNew(env, "java/lang/IllegalStateException", "The Conversations engine is closed.");
  return e;
}

namespace {

// The event buffer's address with the engine's output set on it, or null
// with IllegalArgumentException pending.
uint8_t *beginEvents(JNIEnv *env, Engine &e, jobject events) {
  auto *base = events ? static_cast<uint8_t *>(env->GetDirectBufferAddress(events)) : nullptr;
  const jlong capacity = events ? env->GetDirectBufferCapacity(events) : -1;
  if (!base || capacity < MIN_EVENT_BUFFER || capacity > INT32_MAX) {
    throwNew(env, "java/lang/IllegalArgumentException", "not an event buffer: a direct buffer of the engine's size is needed");
    return nullptr;
  }
  e.out.begin(base + EVENTS_START, static_cast<long>(capacity) - EVENTS_START);
  return base;
}

void endEvents(Engine &e, uint8_t *base, int next, bool more) {
  storeValue<int32_t>(base + ev::EVENT_COUNT, e.out.count);
  storeValue<int32_t>(base + ev::EVENT_BYTES, static_cast<int32_t>(e.out.used));
  storeValue<int32_t>(base + ev::NEXT_FRAME, next);
  storeValue<int32_t>(base + ev::MORE, more || e.out.spilling() ? 1 : 0);
  std::memcpy(base + ev::STATS, e.stats, sizeof e.stats);
  e.out.area = nullptr;
}

// The layout that the batch record of frame `index` carries.
FrameLayout recordLayout(const uint8_t *base, int index) {
  FrameLayout f{};
  f.link = static_cast<Link>(recordValue<uint8_t>(base, index, record::LINK));
  f.network = static_cast<Network>(recordValue<uint8_t>(base, index, record::NETWORK));
  f.protocol = recordValue<uint8_t>(base, index, record::PROTOCOL);
  f.networkType = recordValue<int32_t>(base, index, record::NETWORK_TYPE);
  f.tagCount = recordValue<int32_t>(base, index, record::TAG_COUNT);
  f.linkLength = recordValue<int32_t>(base, index, record::NETWORK_OFFSET);
  f.networkLength = recordValue<int32_t>(base, index, record::NETWORK_LENGTH);
  f.networkHeader = recordValue<int32_t>(base, index, record::TRANSPORT_OFFSET) - f.linkLength;
  f.transportHeader = recordValue<int32_t>(base, index, record::TRANSPORT_LENGTH);
  f.headerBytes = recordValue<int32_t>(base, index, record::PAYLOAD_OFFSET);
  f.dataBytes = recordValue<int32_t>(base, index, record::PAYLOAD_LENGTH);
  return f;
}

// A record whose layers lie within its stored bytes (a damaged or foreign
// buffer is not trusted).
bool sane(const FrameLayout &f, long stored) {
  return f.linkLength >= 0 && f.networkHeader >= 0 && f.linkLength + f.networkHeader <= stored &&
         f.networkLength >= 0 && f.linkLength + f.networkLength <= stored && f.headerBytes >= 0 &&
         f.dataBytes >= 0 && f.headerBytes + f.dataBytes <= stored && f.headerBytes >= f.linkLength + f.networkHeader &&
         (f.protocol == 0 || f.linkLength + f.networkHeader + (f.protocol == PROTO_TCP ? TCP_MIN_HEADER : UDP_HEADER) <= stored);
}

}  // namespace

// Class:     pakto_Conversations
// Method:    eventField
// Signature: (Ljava/lang/String;)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_Conversations_eventField(JNIEnv *env, jclass, jstring name) {
  return constantByName(env, name, EVENT_FIELDS);
}

// Class:     pakto_Conversations
// Method:    linkTypeName
// Signature: (I)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_Conversations_linkTypeName(JNIEnv *env, jclass, jint linktype) {
  const char *name = pcap_datalink_val_to_name(linktype);
  return name ? env->NewStringUTF(name) : nullptr;
}

// Class:     pakto_Conversations
// Method:    defaultSetting
// Signature: (I)J
extern "C" JNIEXPORT jlong JNICALL Java_pakto_Conversations_defaultSetting(JNIEnv *, jclass, jint which) {
  return which >= 0 && which < SET_COUNT ? defaultSettings().values[which] : -1;
}

// Class:     pakto_Conversations
// Method:    nativeCreate
// Signature: ([J)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_Conversations_nativeCreate(JNIEnv *env, jclass, jlongArray values) {
  EngineSettings s = defaultSettings();
  if (!values || env->GetArrayLength(values) != SET_COUNT) {
    throwNew(env, "java/lang/IllegalArgumentException", "settings of the wrong size");
    return -1;
  }
  env->GetLongArrayRegion(values, 0, SET_COUNT, reinterpret_cast<jlong *>(s.values));
  std::lock_guard<std::mutex> guard(enginesLock);
  for (int i = 0; i < MAX_ENGINES; i++) {
    if (engines[i]) continue;
    auto *e = new (std::nothrow) Engine;
    if (!e) break;
    engineInit(*e, s);
    engines[i] = e;
    return i;
  }
  throwNew(env, "java/lang/IllegalStateException", "All 1024 Conversations engines are in use; close one first.");
  return -1;
}

// Class:     pakto_Conversations
// Method:    nativeDestroy
// Signature: (I)V
extern "C" JNIEXPORT void JNICALL Java_pakto_Conversations_nativeDestroy(JNIEnv *, jclass, jint handle) {
  if (handle < 0 || handle >= MAX_ENGINES) return;
  Engine *e;
  {
    std::lock_guard<std::mutex> guard(enginesLock);
    e = engines[handle];
    engines[handle] = nullptr;
  }
  delete e;
}

// Feeds frames `from` onwards of the batch until they are all fed or the
// event buffer is full; the header of the event buffer tells which frame
// comes next and whether events are still pending.
// Class:     pakto_Conversations
// Method:    nativeFeed
// Signature: (ILjava/nio/ByteBuffer;IILjava/nio/ByteBuffer;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_Conversations_nativeFeed(JNIEnv *env, jclass, jint handle,
                                                                       jobject batch, jint slots, jint from,
                                                                       jobject events) {
  Engine *e = engineOf(env, handle);
  if (!e) return;
  long dataCapacity = 0;
  const uint8_t *frames = batchAddress(env, batch, slots, &dataCapacity);
  if (!frames) {
    throwNew(env, "java/lang/IllegalArgumentException", "not a batch buffer");
    return;
  }
  uint8_t *base = beginEvents(env, *e, events);
  if (!base) return;
  const int count = std::min(headerValue<int32_t>(frames, header::COUNT), static_cast<int32_t>(slots));
  const int32_t linktype = headerValue<int32_t>(frames, header::LINK_TYPE);
  int i = std::max(0, static_cast<int>(from));
  bool stopped = false;
  while (!e->out.spilling()) {
    if (!engineExpire(*e)) {
      stopped = true;
      break;
    }
    if (i >= count) break;
    if (e->out.room() < FRAME_RESERVE) {
      stopped = true;
      break;
    }
    long stored;
    const uint8_t *frame = storedFrame(frames, slots, dataCapacity, i, &stored);
    FrameLayout layout = recordLayout(frames, i);
    // A record that does not hold together (an offloaded segment's length
    // field of 0, or a damaged buffer) is walked again from its bytes.
    if (frame && !sane(layout, stored)) layout = walkFrame(frame, static_cast<int>(stored), linktype, Rules::Wide);
    if (frame) {
      const int64_t time = recordValue<int64_t>(frames, i, record::SECONDS) * 1000000000 +
                           recordValue<int32_t>(frames, i, record::NANOS);
      engineFrame(*e, frame, static_cast<int>(stored), recordValue<int32_t>(frames, i, record::WIRE_LENGTH), time,
                  layout, linktype);
    } else {
      e->stats[STAT_FRAMES]++;
      e->stats[STAT_MALFORMED]++;
      e->frameNumber++;
    }
    i++;
  }
  endEvents(*e, base, i, stopped);
}

// End of capture: ends every flow and drops what waits for fragments, as far
// as the event buffer holds; MORE in its header is 1 until all is done.
// Class:     pakto_Conversations
// Method:    nativeFinish
// Signature: (ILjava/nio/ByteBuffer;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_Conversations_nativeFinish(JNIEnv *env, jclass, jint handle,
                                                                         jobject events) {
  Engine *e = engineOf(env, handle);
  if (!e) return;
  uint8_t *base = beginEvents(env, *e, events);
  if (!base) return;
  const bool done = !e->out.spilling() && engineFinish(*e);
  endEvents(*e, base, 0, !done);
}

// Class:     pakto_Conversations
// Method:    nativeStatistics
// Signature: (I[J)V
extern "C" JNIEXPORT void JNICALL Java_pakto_Conversations_nativeStatistics(JNIEnv *env, jclass, jint handle,
                                                                             jlongArray into) {
  Engine *e = engineOf(env, handle);
  if (!e || !into || env->GetArrayLength(into) < STAT_COUNT) return;
  env->SetLongArrayRegion(into, 0, STAT_COUNT, reinterpret_cast<const jlong *>(e->stats));
}
