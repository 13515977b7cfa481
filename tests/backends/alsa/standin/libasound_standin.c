/* A stand-in for the ALSA library that has only a few PCM functions: a backend must pass such
 * a library over without calling into it. */
#include "../../standin.h"

STANDIN(snd_pcm_open)
STANDIN(snd_pcm_close)
STANDIN(snd_pcm_writei)
STANDIN(snd_pcm_readi)
