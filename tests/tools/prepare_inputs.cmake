# Makes a fresh working directory with the bad inputs the error tests feed to the program.
#   cmake -DWORK_DIR=<dir> -P prepare_inputs.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/folder.wav)

# Random text, and random text behind a RIFF/WAVE header, so that the parser meets nonsense both
# at the first byte and in the chunk sizes. The seed keeps failures reproducible.
string(RANDOM LENGTH 4096 RANDOM_SEED 7 noise)
file(WRITE ${WORK_DIR}/noise.wav "${noise}")
string(RANDOM LENGTH 4096 RANDOM_SEED 8 noise)
file(WRITE ${WORK_DIR}/riff-noise.wav "RIFF${noise}")
string(RANDOM LENGTH 64 RANDOM_SEED 9 noise)
file(WRITE ${WORK_DIR}/wave-noise.wav "RIFF\$\$\$\$WAVEfmt ${noise}")
file(WRITE ${WORK_DIR}/empty.wav "")
# A regular file used as a directory: "plain.wav/inner.wav" cannot be opened, not even by root
# (the usual chmod 000 does not stop root from reading).
file(WRITE ${WORK_DIR}/plain.wav "not audio")
