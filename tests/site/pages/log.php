<?php
// Text a page logs, with line breaks and a header line in it, must never reach the answer.
error_log("first\r\nLocation: http://evil.example/\r\n\r\n<script>alert(1)</script>");
echo 'logged';
