<?php $now = date('Y-m-d H:i:s'); ?>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>Pagewick</title>
<link rel="stylesheet" href="style.css">
</head>
<body>
<img src="logo.png" alt="Pagewick" width="200" height="60">
<h1>It works</h1>
<p>This page was made by PHP <?= htmlspecialchars(PHP_VERSION) ?> at <?= $now ?>.</p>
<ul>
  <li><a href="form.php">A form that posts to a page</a></li>
  <li><a href="go.php">A redirect</a> (it leads back here)</li>
  <li><a href="index.php?name=Pagewick">This page with a parameter</a><?php
    if (isset($_GET['name'])) echo ': hello, ', htmlspecialchars($_GET['name']); ?></li>
</ul>
<p>Put your own pages into the document root named in <code>settings.xml</code>.</p>
</body>
</html>
