<?php
// A NUL in the middle and a CP932 lead byte at the very end.
echo "a\0b\x82";
