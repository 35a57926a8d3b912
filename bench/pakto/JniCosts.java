import pakto.packet.TCPPacket;

/**
 * Nanoseconds per JNI step of the per-frame paths, measured in this JVM on
 * the real packet classes (native half: jni_costs.cpp). Each step runs in a
 * tight native loop, best of a few passes after a warm-up pass.
 *   java -Dpakto.jni_costs=LIB JniCosts   -> one "step: ns" line per step
 */
public final class JniCosts {
    // In the order of the Step enumeration of jni_costs.cpp.
    private static final String[] STEPS = {
        "ExceptionCheck",
        "DeleteLocalRef",
        "IsInstanceOf",
        "GetIntField",
        "GetObjectField + DeleteLocalRef",
        "GetByteArrayRegion (6 bytes)",
        "NewByteArray + SetByteArrayRegion (6 bytes) + DeleteLocalRef",
        "AllocObject(TCPPacket) + DeleteLocalRef",
        "CallVoidMethod setPacketHeader([B)",
        "CallVoidMethod setPacketValue(JJII)",
        "CallVoidMethod setIPv4Value (16 arguments)",
        "CallVoidMethodA setIPv4Value (16 arguments)",
        "CallVoidMethodA TCPPacket.setValue (14 arguments)",
        "CallObjectMethod getSourceAddress + DeleteLocalRef",
        "CallStaticVoidMethod Thread.yield",
        "sched_yield system call alone",
        "PushLocalFrame + PopLocalFrame",
    };

    private static native double time(TCPPacket packet, int step, int count);

    public static void main(String[] args) {
        System.load(System.getProperty("pakto.jni_costs"));
        TCPPacket packet = new TCPPacket();
        packet.src_ip = new byte[] {127, 0, 0, 1};
        packet.data = new byte[64];
        for (int step = 0; step < STEPS.length; step++) {
            int count = step >= 14 && step <= 15 ? 100_000 : 1_000_000;
            double best = Double.MAX_VALUE;
            for (int pass = 0; pass < 3; pass++) {
                double ns = time(packet, step, count);
                if (ns < 0) throw new IllegalStateException("step " + STEPS[step] + " failed");
                if (pass > 0) best = Math.min(best, ns);
            }
            System.out.printf("  %-62s %7.1f ns%n", STEPS[step] + ":", best);
        }
    }
}
