// What the per-frame and the batch senders share: the sender's slot, the
// padding of short frames, the raw sockets and their texts.
#pragma once

#include "pakto.h"

#include <sys/socket.h>

#include <cstdint>

inline constexpr const char *SLOT_NOT_OPEN_MESSAGE = "Another PaktoSender instance is being used.";
inline constexpr const char *NULL_PACKET_MESSAGE = "Packet is null.";
inline constexpr const char *NOT_IP_MESSAGE = "seinding non-IP packet is not supported";
inline constexpr const char *NO_RAW_SOCKET_MESSAGE = "socket not initialized yet";
inline constexpr const char *NO_RAW_SOCKET6_MESSAGE = "IPv6 raw socket not available";
inline constexpr const char *SENDTO_FAILED_MESSAGE = "sendto error";

// The sender's slot, or null with an IOException pending when "ID" is no
// slot index.
[[nodiscard]] InstanceSlot *senderSlot(JNIEnv *env, jobject self);

// The frame of `packet` for the device path, in `buffer` (FRAME_BUFFER_SIZE
// bytes), padded with zeros to Ethernet's 60-byte minimum: the length to
// send, or -1 with an IOException pending (a null packet, or one that
// cannot be built).
[[nodiscard]] int deviceFrame(JNIEnv *env, jobject packet, uint8_t *buffer);

// True while the IPv4 raw socket is open (the IPv6 one opens with it).
[[nodiscard]] bool rawSocketOpen();

// The raw socket for the IP packet at `packet` (by its version) and the
// destination its own header names, written to `to`; -1 when no socket for
// that version is open.
[[nodiscard]] int rawSocketFor(const uint8_t *packet, sockaddr_storage &to, socklen_t &toLength);

// The IP packet of `packet` for the raw path, in `buffer` (FRAME_BUFFER_SIZE
// bytes), with its `length` and destination: the raw socket to send it on,
// or -1 with an IOException pending, tested in the per-frame sender's order
// (not an IP packet, no raw socket, not buildable, no socket for its
// version).
[[nodiscard]] int rawPacket(JNIEnv *env, jobject packet, uint8_t *buffer, int &length, sockaddr_storage &to,
                            socklen_t &toLength);
