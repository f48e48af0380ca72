<!DOCTYPE html>
<html lang="zh">
<head>
    <meta charset="UTF-8">
    <meta http-equiv="X-UA-Compatible" content="IE=edge">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Pelora电子菜单商家客户端管理</title>
    <link rel="stylesheet" href="/static/css/manage.css">
</head>
<body>
<div id="app"></div>
</body>
<script type="module" src="/static/js/manage.js"></script>
</html>
