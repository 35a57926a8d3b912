// Time of each JNI step that packet delivery and sending make per frame,
// measured in this JVM on the real packet classes: one step repeated in a
// tight loop, nanoseconds per step (the loop's own ~1-2 ns included).
// Native half of JniCosts.java; not part of the Pakto library.
#include <jni.h>
#include <sched.h>

#include <chrono>
#include <cstdint>

namespace {

// The steps, in the order of JniCosts.STEPS.
enum Step {
  // Values count up from 0 in this order and arrive as the plain int `which`, so a constant added
  // in the middle renumbers all the steps after it.
  EXCEPTION_CHECK,
  DELETE_LOCAL_REF,
  IS_INSTANCE_OF,
  GET_INT_FIELD,
  GET_OBJECT_FIELD,
  GET_BYTE_ARRAY_REGION,
  NEW_BYTE_ARRAY,
  ALLOC_OBJECT,
  CALL_SET_PACKET_HEADER,
  CALL_SET_PACKET_VALUE,
  CALL_SET_IPV4_VALUE,
  CALL_SET_IPV4_VALUE_A,
  CALL_TCP_SET_VALUE_A,
  CALL_GET_SOURCE_ADDRESS,
  CALL_THREAD_YIELD,
  SCHED_YIELD,
  PUSH_POP_LOCAL_FRAME,
};

// Filled once by Java_JniCosts_time before the clock starts, so no lookup is part of a measured
// step. The classes are local references, valid only until that native call returns, so this
// struct must not outlive it.
struct Ids {
  jclass ipClass, tcpClass, threadClass;
  jmethodID setPacketHeader, setPacketValue, setIPv4Value, tcpSetValue, getSourceAddress, yield;
  jfieldID caplen, data;
};

// One step on `tcp` (a TCPPacket); `array` is a 6-byte array.
inline void step(JNIEnv *env, int which, const Ids &ids, jobject tcp, jbyteArray array, jbyte *buffer, int i,
                 volatile int64_t &sink) {
  // Results that are plain numbers go into the volatile `sink`, which keeps the compiler from
  // dropping them as unused.
  switch (which) {
    case EXCEPTION_CHECK: sink += env->ExceptionCheck(); break;
    // The argument is null, so this measures the bare call with no reference to release.
    case DELETE_LOCAL_REF: env->DeleteLocalRef(nullptr); break;
    case IS_INSTANCE_OF: sink += env->IsInstanceOf(tcp, ids.ipClass); break;
    case GET_INT_FIELD: sink += env->GetIntField(tcp, ids.caplen); break;
    // GetObjectField makes a new local reference each time. Deleting it keeps the references from
    // piling up over `count` rounds, and puts both calls into the measured time.
    case GET_OBJECT_FIELD: env->DeleteLocalRef(env->GetObjectField(tcp, ids.data)); break;
    case GET_BYTE_ARRAY_REGION: env->GetByteArrayRegion(array, 0, 6, buffer); break;
    case NEW_BYTE_ARRAY: {
      jbyteArray a = env->NewByteArray(6);
      env->SetByteArrayRegion(a, 0, 6, buffer);
      env->DeleteLocalRef(a);
      break;
    }
    // AllocObject runs no constructor, so this is the cost of allocation and reference handling
    // alone.
    case ALLOC_OBJECT: env->DeleteLocalRef(env->AllocObject(ids.tcpClass)); break;
    case CALL_SET_PACKET_HEADER: env->CallVoidMethod(tcp, ids.setPacketHeader, array); break;
    case CALL_SET_PACKET_VALUE:
      // Variadic arguments are not converted to the Java signature, so each must already have its
      // JNI type: two jlong, then two int for (JJII)V.
      env->CallVoidMethod(tcp, ids.setPacketValue, static_cast<jlong>(i), static_cast<jlong>(i), 60, 60);
      break;
    case CALL_SET_IPV4_VALUE:
      env->CallVoidMethod(tcp, ids.setIPv4Value, static_cast<jbyte>(4), static_cast<jbyte>(0), JNI_FALSE, JNI_FALSE,
                          JNI_FALSE, static_cast<jbyte>(0), JNI_FALSE, JNI_TRUE, JNI_FALSE, static_cast<jshort>(0),
                          static_cast<jshort>(40), static_cast<jshort>(i), static_cast<jshort>(64),
                          static_cast<jshort>(6), array, array);
      break;
    case CALL_SET_IPV4_VALUE_A: {
      // One entry per parameter, in signature order; those not set below stay zero. The values
      // equal those of CALL_SET_IPV4_VALUE, so the two steps differ only in how the arguments are
      // passed, including filling this array.
      jvalue args[16] = {};
      args[0].b = 4;
      args[7].z = JNI_TRUE;
      args[10].s = 40;
      args[11].s = static_cast<jshort>(i);
      args[12].s = 64;
      args[13].s = 6;
      args[14].l = array;
      args[15].l = array;
      env->CallVoidMethodA(tcp, ids.setIPv4Value, args);
      break;
    }
    case CALL_TCP_SET_VALUE_A: {
      // Follows (IIJJZZZZZZZZIS)V: entries 4 to 11 are the eight booleans, of which only the
      // second is true, and entry 13, the short, stays zero.
      jvalue args[14] = {};
      args[0].i = 80;
      args[1].i = i;
      args[2].j = i;
      args[5].z = JNI_TRUE;
      args[12].i = 65535;
      env->CallVoidMethodA(tcp, ids.tcpSetValue, args);
      break;
    }
    case CALL_GET_SOURCE_ADDRESS: env->DeleteLocalRef(env->CallObjectMethod(tcp, ids.getSourceAddress)); break;
    case CALL_THREAD_YIELD: env->CallStaticVoidMethod(ids.threadClass, ids.yield); break;
    case SCHED_YIELD: sched_yield(); break;
    case PUSH_POP_LOCAL_FRAME:
      // Non-zero means that no frame was pushed, and a pop would then remove a frame that this
      // step does not own.
      if (env->PushLocalFrame(16) == 0) env->PopLocalFrame(nullptr);
      break;
    default: break;
  }
}

}  // namespace

// Class:     JniCosts
// Method:    time
// Signature: (Lpakto/packet/TCPPacket;II)D
extern "C" JNIEXPORT jdouble JNICALL Java_JniCosts_time(JNIEnv *env, jclass, jobject tcp, jint which, jint count) {
  // Resolves the classes and members, then runs the chosen step `count` times and returns the mean
  // in nanoseconds, or -1 on failure.
  Ids ids{};
  ids.ipClass = env->FindClass("pakto/packet/IPPacket");
  ids.tcpClass = env->FindClass("pakto/packet/TCPPacket");
  ids.threadClass = env->FindClass("java/lang/Thread");
  jclass packetClass = env->FindClass("pakto/packet/Packet");
  // A class that is not found leaves a Java exception pending, so the caller gets that exception
  // when this method returns, not the -1.
  if (!ids.ipClass || !ids.tcpClass || !ids.threadClass || !packetClass) return -1;
  ids.setPacketHeader = env->GetMethodID(packetClass, "setPacketHeader", "([B)V");
  ids.setPacketValue = env->GetMethodID(packetClass, "setPacketValue", "(JJII)V");
  ids.setIPv4Value = env->GetMethodID(ids.ipClass, "setIPv4Value", "(BBZZZBZZZSSSSS[B[B)V");
  ids.tcpSetValue = env->GetMethodID(ids.tcpClass, "setValue", "(IIJJZZZZZZZZIS)V");
  ids.getSourceAddress = env->GetMethodID(ids.ipClass, "getSourceAddress", "()[B");
  ids.yield = env->GetStaticMethodID(ids.threadClass, "yield", "()V");
  ids.caplen = env->GetFieldID(packetClass, "caplen", "I");
  ids.data = env->GetFieldID(packetClass, "data", "[B");
  if (env->ExceptionCheck()) return -1;
  jbyteArray array = env->NewByteArray(6);
  if (!array) return -1;
  jbyte buffer[6] = {1, 2, 3, 4, 5, 6};
  volatile int64_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  // No step throws on these objects; one test after the loop confirms it.
  for (int i = 0; i < count; i++) step(env, which, ids, tcp, array, buffer, i, sink);
  // The clock is read before the exception test, so the test is not timed. As an example, 1000000
  // steps in 5000000 ns return 5.0.
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return env->ExceptionCheck() ? -1 : elapsed.count() / count;
}
