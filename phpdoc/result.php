<!DOCTYPE html>
<html lang="en">
<head><meta charset="UTF-8"><title>Result</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>What the page received</h1>
<p>Method: <?= htmlspecialchars($_SERVER['REQUEST_METHOD']) ?></p>
<table>
<?php foreach ($_REQUEST as $key => $value): ?>
  <tr><th><?= htmlspecialchars($key) ?></th><td><?= htmlspecialchars(is_array($value) ? implode(', ', $value) : $value) ?></td></tr>
<?php endforeach; ?>
</table>
<p><a href="form.php">Again</a> · <a href="index.php">Home</a></p>
</body>
</html>
