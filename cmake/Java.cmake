# JDK 17 for the Java API and its JNI headers. FindJNI looks at JAVA_HOME;
# when it is unset, take the JDK that owns the javac on the PATH, so that
# the headers, libjvm and the compiler all come from the same JDK.
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
if(NOT DEFINED ENV{JAVA_HOME})
  file(REAL_PATH "${Java_JAVAC_EXECUTABLE}" kit_javac)
  get_filename_component(kit_jdk "${kit_javac}" DIRECTORY)
  get_filename_component(kit_jdk "${kit_jdk}" DIRECTORY)
  set(ENV{JAVA_HOME} "${kit_jdk}")
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)
