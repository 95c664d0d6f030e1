# A packer that fails with a line on each stream: slowly for the target, so
# that the packet's own repack, which may run beside it, ends first.
mkdir -p fakebin
cat > fakebin/PKZIP.EXE <<'SH'
#!/bin/bash
case "$2" in
*.000) sleep 0.5; echo "packing $2"; echo "$2: no room" >&2; exit 1 ;;
*) echo "packing $2"; echo "$2: no room" >&2; exit 2 ;;
esac
SH
chmod 755 fakebin/PKZIP.EXE
