# An unpacker on PATH that the system cannot start (no executable format).
mkdir -p fakebin
printf 'not a program\n' > fakebin/PKUNZIP.EXE
chmod 755 fakebin/PKUNZIP.EXE
