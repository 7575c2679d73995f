<?php
// A NUL in the middle, bare LF and CR, and a byte that is no UTF-8 at the very end.
echo "a\0b\nc\rd\x82";
