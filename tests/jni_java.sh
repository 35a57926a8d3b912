#!/bin/sh
# java under -Xcheck:jni. Under jni_check.sh (KIT_JNI_LOGS set) the VM's
# own output, where the JNI warnings go, is also copied to a log of this
# JVM's own there, which jni_check.sh reads when the test is over.
if [ -n "${KIT_JNI_LOGS:-}" ]; then
  exec java -Xcheck:jni -XX:+UnlockDiagnosticVMOptions -XX:+LogVMOutput "-XX:LogFile=$KIT_JNI_LOGS/jvm-%p.log" "$@"
fi
exec java -Xcheck:jni "$@"
