# cmake -DFILE=path -P Sha256File.cmake: writes the SHA-256 of FILE, in
# lower-case hex and one line, to FILE.sha256.
file(SHA256 "${FILE}" digest)
file(WRITE "${FILE}.sha256" "${digest}\n")
