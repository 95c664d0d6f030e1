# The home directory (here not the current directory, which other guards
# cover) named as the work directory, twice: empty at first, then with a
# file of the user's. It is refused each time, never marked or emptied.
mkdir home
"$PKTSIFT_BIN" "/W$HOME" "$@"
echo " first exit $?"
echo mine > home/notes.txt
"$PKTSIFT_BIN" "/W$HOME" "$@"
echo " second exit $?"
