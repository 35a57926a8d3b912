package pakto;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.Iterator;
import java.util.NoSuchElementException;
import java.util.Spliterator;
import java.util.Spliterators;
import java.util.stream.Stream;
import java.util.stream.StreamSupport;
import pakto.packet.Packet;

/**
 * The iterators of {@link PaktoCaptor#packets} and {@link PaktoCaptor#batches}:
 * each step is one read of the captor, made when {@code hasNext} needs it.
 * A read timeout of a live capture is waited through; the end of a file, a
 * {@link PaktoCaptor#breakLoop} and (in non-blocking mode) a read with no
 * frame at hand end the iteration; an error is thrown as an
 * {@link UncheckedIOException} around an IOException with the capture
 * library's text.
 */
final class CaptureIterators {
    private CaptureIterators() {}

    /** What one read gave: go on with the item, wait again, or stop. */
    private enum Step { ITEM, AGAIN, END }

    /** The read-ahead shared by both iterators. */
    private abstract static class Reader<T> implements Iterator<T> {
        final PaktoCaptor captor;
        private T next;
        private boolean ended;

        Reader(PaktoCaptor captor) {
            this.captor = captor;
        }

        /** One read; ITEM after {@link #found}. */
        abstract Step read();

        void found(T item) {
            next = item;
        }

        /** The end of the iteration for a read's result, or an error. */
        Step end(int result) {
            if (result == -1) throw new UncheckedIOException(new IOException(captor.getErrorMessage()));
            return Step.END;
        }

        @Override
        public boolean hasNext() {
            while (next == null && !ended) {
                captor.checkOpen();
                Step step = read();
                if (step == Step.END) ended = true;
            }
            return next != null;
        }

        @Override
        public T next() {
            if (!hasNext()) throw new NoSuchElementException();
            T item = next;
            next = null;
            return item;
        }
    }

    static Iterator<Packet> packets(PaktoCaptor captor) {
        return new Reader<>(captor) {
            @Override
            Step read() {
                // One frame per read, so that nothing is taken from the
                // captor beyond what the iteration hands out.
                int result = captor.processPacket(1, this::found);
                if (result > 0) return Step.ITEM;
                if (result == 0) return captor.isLive() && !captor.isNonBlockingMode() ? Step.AGAIN : Step.END;
                return end(result);
            }
        };
    }

    static Iterator<FrameBatch> batches(PaktoCaptor captor, FrameBatch batch) {
        return new Reader<>(captor) {
            @Override
            Step read() {
                int result = captor.nextBatch(batch);
                if (result > 0) {
                    found(batch);
                    return Step.ITEM;
                }
                if (result == 0) return captor.isNonBlockingMode() ? Step.END : Step.AGAIN;
                return end(result);
            }
        };
    }

    /** A sequential stream over an iterator; closing it closes nothing. */
    static <T> Stream<T> stream(Iterator<T> iterator) {
        return StreamSupport.stream(
                Spliterators.spliteratorUnknownSize(iterator, Spliterator.ORDERED | Spliterator.NONNULL), false);
    }
}
