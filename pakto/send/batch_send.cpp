// PaktoSender batch natives: many frames per native call, handed to the
// kernel with sendmmsg (one system call per SEND_CHUNK frames) on the
// device's packet socket or on the raw sockets. Packet objects go through
// assembleFrame, the per-frame sender's encoding; the frames of a FrameBatch
// are sent from the batch buffer as they are.
//
// The result is the number of frames that went out, counted from the first
// one given. A frame that cannot be built or sent ends the call: when frames
// went out before it the call returns their count (a call that starts at
// that frame reports the reason); when it is the first, its exception is
// thrown, with the per-frame sender's text.
#include "codec/encoders.h"
#include "capture/frame_record.h"
#include "send/sender.h"

#include <pcap.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

// Frames per sendmmsg call, and per chunk of frames assembled before it.
constexpr int SEND_CHUNK = 64;

constexpr const char *NO_MEMORY_MESSAGE = "Out of memory for the batch of frames.";

// The messages of one sendmmsg chunk.
struct Chunk {
  mmsghdr messages[SEND_CHUNK];
  iovec parts[SEND_CHUNK];
  sockaddr_storage to[SEND_CHUNK];  // raw sockets: each packet's destination
  int socket[SEND_CHUNK];           // raw sockets: the socket by IP version; -1 on the device path
  int count;

  void add(const uint8_t *bytes, size_t length, int s, const sockaddr_storage *dst, socklen_t dstLength) {
    const int i = count++;
    parts[i].iov_base = const_cast<uint8_t *>(bytes);
    parts[i].iov_len = length;
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    socket[i] = s;
    if (dst != nullptr) {
      to[i] = *dst;
      messages[i].msg_hdr.msg_name = &to[i];
      messages[i].msg_hdr.msg_namelen = dstLength;
    }
  }
};

// Where a batch goes: a device's capture handle, or the raw sockets (null).
struct Route {
  pcap_t *handle;
  int fd;  // the device's packet socket for sendmmsg; -1: frame by frame through libpcap
};

// A device handle's socket, when sendmmsg on it sends what pcap_sendpacket
// would: a Linux packet socket of a real link type. Cooked captures (the
// "any" device) and handles without a socket go frame by frame through
// libpcap, which sends or refuses them with its own text.
Route deviceRoute(pcap_t *handle) {
  const int link = pcap_datalink(handle);
  const bool cooked = link == DLT_LINUX_SLL || link == DLT_LINUX_SLL2;
  return Route{handle, cooked ? -1 : pcap_get_selectable_fd(handle)};
}

// Sends messages `first` onwards (sharing one socket on the raw path);
// returns how many went out, at least 1, or -1 with an IOException pending
// when message `first` could not be sent.
int transmit(JNIEnv *env, const Route &route, Chunk &chunk, int first) {
  const iovec &frame = chunk.parts[first];
  if (route.handle != nullptr) {
    // One frame takes the cheaper send of libpcap.
    if (route.fd >= 0 && chunk.count - first > 1) {
      const int sent = sendmmsg(route.fd, chunk.messages + first, static_cast<unsigned>(chunk.count - first), 0);
      if (sent > 0) return sent;
    }
    // libpcap sends the frame itself, so that a failure carries its text.
    if (pcap_sendpacket(route.handle, static_cast<const u_char *>(frame.iov_base), static_cast<int>(frame.iov_len)) < 0) {
      throwIOException(env, pcap_geterr(route.handle));
      return -1;
    }
    return 1;
  }
  int run = 1;
  while (first + run < chunk.count && chunk.socket[first + run] == chunk.socket[first]) run++;
  const int sent = sendmmsg(chunk.socket[first], chunk.messages + first, static_cast<unsigned>(run), 0);
  if (sent > 0) return sent;
  throwIOException(env, SENDTO_FAILED_MESSAGE);
  return -1;
}

// Sends the chunk; returns how many of its frames went out. Fewer than its
// count leave the reason pending as an IOException.
int sendChunk(JNIEnv *env, const Route &route, Chunk &chunk) {
  int done = 0;
  while (done < chunk.count) {
    const int sent = transmit(env, route, chunk, done);
    if (sent < 0) break;
    done += sent;
  }
  return done;
}

// One frame into the chunk: `frame` is its slot of FRAME_BUFFER_SIZE bytes.
// False with an exception pending when the packet cannot be sent.
bool addPacket(JNIEnv *env, const Route &route, jobject packet, uint8_t *frame, Chunk &chunk) {
  if (route.handle != nullptr) {
    const int length = deviceFrame(env, packet, frame);
    if (length < 0) return false;
    chunk.add(frame, static_cast<size_t>(length), -1, nullptr, 0);
    return true;
  }
  int length;
  sockaddr_storage to;
  socklen_t toLength;
  const int s = rawPacket(env, packet, frame, length, to, toLength);
  if (s < 0) return false;
  chunk.add(frame, static_cast<size_t>(length), s, &to, toLength);
  return true;
}

// Ends a call after a chunk that stopped short (`stopped`: a frame could not
// be added, its exception pending). Returns `total` when frames went out,
// with the exception dropped, else -1 with the first reason pending.
int endShort(JNIEnv *env, int total, jthrowable stopped) {
  if (total > 0) {
    env->ExceptionClear();
  } else if (stopped != nullptr && !env->ExceptionCheck()) {
    env->Throw(stopped);
  }
  if (stopped != nullptr) env->DeleteLocalRef(stopped);
  return total > 0 ? total : -1;
}

// Packets offset .. offset + count - 1 of the array, in chunks.
jint sendPackets(JNIEnv *env, const Route &route, jobjectArray packets, jint offset, jint count) {
  std::unique_ptr<uint8_t[]> frames(new (std::nothrow) uint8_t[SEND_CHUNK * FRAME_BUFFER_SIZE]);
  std::unique_ptr<Chunk> chunk(new (std::nothrow) Chunk);
  if (!frames || !chunk) {
    throwIOException(env, NO_MEMORY_MESSAGE);
    return -1;
  }
  int total = 0;
  int next = 0;
  while (next < count) {
    chunk->count = 0;
    jthrowable stopped = nullptr;
    while (chunk->count < SEND_CHUNK && next < count) {
      jobject packet = env->GetObjectArrayElement(packets, offset + next);
      if (env->ExceptionCheck()) return endShort(env, total, nullptr);
      const bool added = addPacket(env, route, packet, frames.get() + chunk->count * FRAME_BUFFER_SIZE, *chunk);
      env->DeleteLocalRef(packet);
      if (!added) {
        // Held while the frames before it go out.
        stopped = env->ExceptionOccurred();
        env->ExceptionClear();
        break;
      }
      next++;
    }
    const int sent = sendChunk(env, route, *chunk);
    total += sent;
    if (sent < chunk->count || stopped != nullptr) return endShort(env, total, stopped);
  }
  return total;
}

// Frames from .. from + count - 1 of a batch buffer. Raw sockets take the
// network packet of IPv4 and IPv6 frames.
jint sendFrames(JNIEnv *env, const Route &route, jobject buffer, jint slots, jint from, jint count) {
  long dataCapacity;
  const uint8_t *base = batchAddress(env, buffer, slots, &dataCapacity);
  const int32_t frames = base ? headerValue<int32_t>(base, header::COUNT) : 0;
  if (base == nullptr || frames > slots || from < 0 || count < 0 || from + count > frames) {
    throwIOException(env, NOT_A_BATCH_MESSAGE);
    return -1;
  }
  std::unique_ptr<Chunk> chunk(new (std::nothrow) Chunk);
  if (!chunk) {
    throwIOException(env, NO_MEMORY_MESSAGE);
    return -1;
  }
  int total = 0;
  int next = from;
  while (next < from + count) {
    chunk->count = 0;
    const char *refusal = nullptr;
    for (; chunk->count < SEND_CHUNK && next < from + count; next++) {
      long stored;
      const uint8_t *frame = storedFrame(base, slots, dataCapacity, next, &stored);
      if (frame == nullptr) {
        refusal = DAMAGED_RECORD_MESSAGE;
        break;
      }
      if (route.handle != nullptr) {
        chunk->add(frame, static_cast<size_t>(stored), -1, nullptr, 0);
        continue;
      }
      const auto network = static_cast<Network>(recordValue<uint8_t>(base, next, record::NETWORK));
      const long at = recordValue<int32_t>(base, next, record::NETWORK_OFFSET);
      const long length = recordValue<int32_t>(base, next, record::NETWORK_LENGTH);
      // The socket and the destination follow the version field, as on the per-frame path.
      const bool ip = (network == Network::IPv4 || network == Network::IPv6) && length > 0 && at + length <= stored;
      const long least = ip && (frame[at] >> 4) == 4 ? IPV4_MIN_HEADER : IPV6_HEADER;
      if (!ip || length < least) {
        refusal = NOT_IP_MESSAGE;
        break;
      }
      if (!rawSocketOpen()) {
        refusal = NO_RAW_SOCKET_MESSAGE;
        break;
      }
      sockaddr_storage to;
      socklen_t toLength;
      const int s = rawSocketFor(frame + at, to, toLength);
      if (s < 0) {
        refusal = NO_RAW_SOCKET6_MESSAGE;
        break;
      }
      chunk->add(frame + at, static_cast<size_t>(length), s, &to, toLength);
    }
    const int sent = sendChunk(env, route, *chunk);
    total += sent;
    if (sent < chunk->count) return endShort(env, total, nullptr);
    if (refusal != nullptr) {
      if (total > 0) return total;
      throwIOException(env, refusal);
      return -1;
    }
  }
  return total;
}

// The device route of an open sender; false with an IOException pending.
bool openDevice(JNIEnv *env, jobject self, Route *route) {
  if (!requireBindings(env)) return false;
  InstanceSlot *slot = senderSlot(env, self);
  if (slot == nullptr) return false;
  if (slot->handle == nullptr) {
    throwIOException(env, SLOT_NOT_OPEN_MESSAGE);
    return false;
  }
  *route = deviceRoute(slot->handle);
  return true;
}

}  // namespace

// Class:     pakto_PaktoSender
// Method:    nativeSendPackets
// Signature: ([Lpakto/packet/Packet;II)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoSender_nativeSendPackets(JNIEnv *env, jobject self,
                                                                          jobjectArray packets, jint offset,
                                                                          jint count) {
  Route route{};
  if (!openDevice(env, self, &route)) return -1;
  return sendPackets(env, route, packets, offset, count);
}

// Class:     pakto_PaktoSender
// Method:    nativeSendPacketsViaRawSocket
// Signature: ([Lpakto/packet/Packet;II)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoSender_nativeSendPacketsViaRawSocket(JNIEnv *env, jobject,
                                                                                      jobjectArray packets,
                                                                                      jint offset, jint count) {
  if (!requireBindings(env)) return -1;
  return sendPackets(env, Route{nullptr, -1}, packets, offset, count);
}

// Class:     pakto_PaktoSender
// Method:    nativeSendBatch
// Signature: (Ljava/nio/ByteBuffer;III)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoSender_nativeSendBatch(JNIEnv *env, jobject self, jobject buffer,
                                                                        jint slots, jint from, jint count) {
  Route route{};
  if (!openDevice(env, self, &route)) return -1;
  return sendFrames(env, route, buffer, slots, from, count);
}

// Class:     pakto_PaktoSender
// Method:    nativeSendBatchViaRawSocket
// Signature: (Ljava/nio/ByteBuffer;III)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoSender_nativeSendBatchViaRawSocket(JNIEnv *env, jobject,
                                                                                    jobject buffer, jint slots,
                                                                                    jint from, jint count) {
  return sendFrames(env, Route{nullptr, -1}, buffer, slots, from, count);
}
