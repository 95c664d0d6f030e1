# swork is a link to a folder of the user's: it is refused, whatever it holds.
mkdir mine
printf 'keep me\n' > mine/letter.txt
ln -s mine swork
