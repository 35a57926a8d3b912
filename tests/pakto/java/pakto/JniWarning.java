package pakto;

/**
 * Runs a native that makes a JNI call with an exception pending (library
 * named by -Dpakto.jni_warning), for the test of the JNI check.
 */
public final class JniWarning {
    private JniWarning() {}

    static native void callWithExceptionPending();

    public static void main(String[] args) {
        System.load(System.getProperty("pakto.jni_warning"));
        try {
            callWithExceptionPending();
        } catch (IllegalStateException expected) {
            System.out.println("caught " + expected.getMessage());
        }
    }
}
