# Device list, encoders, sending and the capture-file writer.
set(PAKTO_SEND_SOURCES)
