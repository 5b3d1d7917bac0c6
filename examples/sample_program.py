"""A small program to debug: it prices a basket of items."""


def price(item, quantity):
    unit = {"apple": 3, "pear": 4, "plum": 2}[item]
    cost = unit * quantity
    if quantity >= 10:
        cost -= cost // 10  # bulk discount
    return cost


def basket_total(basket):
    total = 0
    for item, quantity in basket:
        total += price(item, quantity)
    return total


def main():
    basket = [("apple", 2), ("pear", 12), ("plum", 5), ("apple", 10)]
    total = basket_total(basket)
    return total
