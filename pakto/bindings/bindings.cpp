// The binding cache of Java classes and member IDs, and the instance table.
#include "pakto.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

JavaBindings javaBindings;
InstanceSlot instanceSlots[MAX_INSTANCES];

namespace {

std::atomic<bool> bindingsComplete{false};
std::mutex bindingsMutex;

struct ClassEntry {
  jclass JavaBindings::*member;
  const char *name;
};

struct MemberEntry {
  jclass JavaBindings::*owner;
  const char *name;
  const char *signature;
  bool isStatic;
};

struct MethodEntry {
  jmethodID JavaBindings::*member;
  MemberEntry lookup;
};

struct FieldEntry {
  jfieldID JavaBindings::*member;
  MemberEntry lookup;
};

// The tables of java_bindings.def, each in the order written there.
const ClassEntry CLASSES[] = {
#define JAVA_CLASS(member, name) {&JavaBindings::member, name},
#include "java_bindings.def"
};

const MethodEntry METHODS[] = {
#define JAVA_METHOD(member, owner, name, signature) {&JavaBindings::member, {&JavaBindings::owner, name, signature, false}},
#define JAVA_STATIC_METHOD(member, owner, name, signature) {&JavaBindings::member, {&JavaBindings::owner, name, signature, true}},
#include "java_bindings.def"
};

const FieldEntry FIELDS[] = {
#define JAVA_FIELD(member, owner, name, signature) {&JavaBindings::member, {&JavaBindings::owner, name, signature, false}},
#define JAVA_STATIC_FIELD(member, owner, name, signature) {&JavaBindings::member, {&JavaBindings::owner, name, signature, true}},
#include "java_bindings.def"
};

void deleteClasses(JNIEnv *env, JavaBindings &b) {
  for (const ClassEntry &c : CLASSES) {
    if (b.*c.member) env->DeleteGlobalRef(b.*c.member);
    b.*c.member = nullptr;
  }
}

// Looks everything up into `b`; false at the first failure, with the Java
// error pending.
bool lookUp(JNIEnv *env, JavaBindings &b) {
  for (const ClassEntry &c : CLASSES) {
    jclass local = env->FindClass(c.name);
    if (!local) return false;
    b.*c.member = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!(b.*c.member)) return false;
  }
  for (const MethodEntry &m : METHODS) {
    const MemberEntry &e = m.lookup;
    jmethodID id = e.isStatic ? env->GetStaticMethodID(b.*e.owner, e.name, e.signature)
                              : env->GetMethodID(b.*e.owner, e.name, e.signature);
    if (!id) return false;
    b.*m.member = id;
  }
  for (const FieldEntry &f : FIELDS) {
    const MemberEntry &e = f.lookup;
    jfieldID id = e.isStatic ? env->GetStaticFieldID(b.*e.owner, e.name, e.signature)
                             : env->GetFieldID(b.*e.owner, e.name, e.signature);
    if (!id) return false;
    b.*f.member = id;
  }
  return true;
}

}  // namespace

bool bindingsReady() { return bindingsComplete.load(std::memory_order_acquire); }

bool initBindings(JNIEnv *env) {
  if (bindingsReady()) return true;
  std::lock_guard<std::mutex> lock(bindingsMutex);
  if (bindingsComplete.load(std::memory_order_relaxed)) return true;
  JavaBindings filled{};
  if (!lookUp(env, filled)) {
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    deleteClasses(env, filled);
    return false;
  }
  javaBindings = filled;
  bindingsComplete.store(true, std::memory_order_release);
  return true;
}

bool requireBindings(JNIEnv *env) {
  if (initBindings(env)) return true;
  throwIOException(env, BINDINGS_FAILED_MESSAGE);
  return false;
}

int slotIndex(JNIEnv *env, jobject self, jfieldID idField) {
  jint id = env->GetIntField(self, idField);
  return id >= 0 && id < MAX_INSTANCES ? static_cast<int>(id) : -1;
}

InstanceSlot *selectSlot(JNIEnv *env, jobject self, jfieldID idField) {
  int index = slotIndex(env, self, idField);
  return index < 0 ? nullptr : &instanceSlots[index];
}

void throwNew(JNIEnv *env, const char *className, const char *message) {
  if (bindingsReady()) {
    for (const ClassEntry &c : CLASSES) {
      if (std::strcmp(c.name, className) == 0) {
        env->ThrowNew(javaBindings.*c.member, message);
        return;
      }
    }
  }
  // Before the cache is filled, or a class it does not hold.
  jclass c = env->FindClass(className);
  if (c) {
    env->ThrowNew(c, message);
    env->DeleteLocalRef(c);
  }
}

void throwIOException(JNIEnv *env, const char *message) { throwNew(env, "java/io/IOException", message); }

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *, void *) { return JNI_VERSION_1_8; }
