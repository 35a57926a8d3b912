package pakto;

/** Placeholder until the Java API lands. */
final class Pakto {
    private Pakto() {}
}
